// The libcurl transport's request and reply logic, apart from libcurl itself: moving the URL's
// "authorization" query parameter into a header line, the Content-Type line, and gathering the
// reply under its size cap. Nothing here calls libcurl, so that the fuzz target and the
// allocation sweep can run it without a network; the transport (kvdbx_io_curl.cc) is its only
// user in the library. Internal: compiled into libkvdbx_io_curl.so with hidden visibility and
// never exported.
//
// Nothing here throws; every block comes from malloc/realloc and goes back through free().
#ifndef KVDBX_IO_CURL_REQUEST_H
#define KVDBX_IO_CURL_REQUEST_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kvdbx_curl_request {

// A growable byte block from malloc, released unless handed over. It is always NUL-terminated
// once anything has been reserved.
class Bytes {
 public:
  Bytes() = default;
  Bytes(const Bytes &) = delete;
  Bytes &operator=(const Bytes &) = delete;
  ~Bytes();

  size_t size() const { return size_; }
  const char *data() const { return data_; }

  // Makes room for `extra` more bytes and a terminating NUL.
  bool reserve_more(size_t extra);
  // Appends bytes; the caller made room with reserve_more.
  void put(const char *p, size_t n) {
    if (n) std::memcpy(data_ + size_, p, n);
    size_ += n;
    data_[size_] = '\0';
  }
  bool append(std::string_view s) {
    if (!reserve_more(s.size())) return false;
    put(s.data(), s.size());
    return true;
  }
  bool append_char(char c) { return append(std::string_view(&c, 1)); }
  // Holds, in place of what it held, a malloc'ed block of `capacity` bytes whose first `size`
  // bytes are followed by a NUL.
  void adopt(char *block, size_t size, size_t capacity);
  // The NUL-terminated text, now the caller's (an empty text when nothing was appended);
  // null when that empty text cannot be allocated.
  char *release();

 private:
  char *data_ = nullptr;
  size_t size_ = 0;
  size_t cap_ = 0;
};

// A malloc'ed copy of a NUL-terminated text; null when memory runs out.
char *copy_text(const char *text);

// Field values may hold neither line breaks nor other control characters.
bool header_safe(std::string_view value);

// Decodes %XX sequences into `out` (appended); a '%' that does not start one stays as it is, and
// so does '+'. False when memory runs out.
bool percent_decode(std::string_view in, Bytes &out);

enum class Prepared { kOk, kOom, kBadValue };

// Copies the URL into `url_out` without its "authorization" query parameters (the name is
// matched without regard to case) and, when the first of them has a value, writes the header
// line that carries it instead into `header_out` ("Authorization: " and the percent-decoded
// value). The other parameters keep their order; no '?' or '&' is left over; a fragment stays.
// kBadValue: the decoded value holds a character that a header cannot carry.
Prepared prepare_url(std::string_view url, Bytes &url_out, Bytes &header_out);

// Writes the header line "Content-Type: " and the type into `out`. kBadValue: the type holds a
// character that a header cannot carry.
Prepared content_type_line(std::string_view content_type, Bytes &out);

// The time an exchange may take in all when it is a long-poll, whose reply the service may hold
// for the "timeout" the body names (30 to 480 seconds) and up to 90 s more: (timeout + 90) s
// in milliseconds, or 570 s when the body names no timeout in that range. 0 for every other
// request. Recognised by the URL's path, "/2/files/list_folder/longpoll" (before any query),
// on whatever origin a host routed it to.
long long_exchange_ms(std::string_view url, const char *body);

// How the reply's body is encoded, as its Content-Encoding header says
// (kvdbx_io_curl_inflate.h notes it and inflates a gzip body once it is complete).
enum class BodyEncoding { kIdentity, kGzip, kOther };

// The reply body as it arrives, at most `limit` bytes.
struct ReplySink {
  Bytes body;
  uint64_t limit = 0;
  BodyEncoding encoding = BodyEncoding::kIdentity;
  bool too_large = false;
  bool out_of_memory = false;
  bool holds_nul = false;
};

// libcurl's write callback (CURLOPT_WRITEFUNCTION, with the sink as CURLOPT_WRITEDATA): appends
// size * count bytes to the sink and returns that number, or returns 0, which ends the transfer,
// when the body would pass the sink's limit, holds a NUL byte (an unencoded one only: the
// inflated text of a compressed one is checked instead), or memory runs out (and says which in
// the sink).
size_t on_reply_bytes(char *data, size_t size, size_t count, void *user);

}  // namespace kvdbx_curl_request

#endif  // KVDBX_IO_CURL_REQUEST_H
