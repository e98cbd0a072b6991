/*
 * Builds what a curl request needs and collects its reply. Bytes is the growing malloc'ed buffer
 * under both: room is reserved first, bytes are put after, and the finished block can be adopted
 * or released without a copy. Preparing a URL moves an authorization parameter out of the query
 * into a header line, while the reply callback appends to the sink's body under its limit and sets
 * a flag when it stops a transfer. A last function works out how long a longpoll call may take.
 */
#include "kvdbx_io_curl_request.h"

#include <cstdlib>

namespace kvdbx_curl_request {

Bytes::~Bytes() { std::free(data_); }

// Makes room for `extra` more bytes plus one for a NUL. Capacity doubles from at least 1024: with
// 1000 bytes held and 1500 more wanted, need is 2501 and the capacity becomes 4096. On failure the
// old block and its contents stay as they were.
bool Bytes::reserve_more(size_t extra) {
  // Keeps the sum on the next line from wrapping round to a small number.
  if (extra > SIZE_MAX - 1 - size_) return false;
  size_t need = size_ + extra + 1;
  if (need <= cap_) return true;
  size_t cap = cap_ < 1024 ? 1024 : cap_;
  while (cap < need) cap = cap > SIZE_MAX / 2 ? need : cap * 2;
  void *grown = std::realloc(data_, cap);
  if (!grown) return false;
  data_ = static_cast<char *>(grown);
  cap_ = cap;
  return true;
}

// Takes ownership of `block`, which must come from malloc, since free() and realloc() are used on
// it later. `capacity` counts the NUL's byte too.
void Bytes::adopt(char *block, size_t size, size_t capacity) {
  std::free(data_);
  data_ = block;
  size_ = size;
  cap_ = capacity;
}

char *Bytes::release() {
  // A buffer that never held anything still yields an allocated empty text, so null means only
  // that memory ran out.
  if (!data_) {
    if (!reserve_more(0)) return nullptr;
    data_[0] = '\0';
  }
  char *out = data_;
  data_ = nullptr;
  size_ = cap_ = 0;
  return out;
}

char *copy_text(const char *text) {
  size_t n = std::strlen(text);
  char *out = static_cast<char *>(std::malloc(n + 1));
  if (out) std::memcpy(out, text, n + 1);
  return out;
}

// Refuses control characters, tab included: a CR or LF would end the header line early. Bytes from
// 0x80 up pass because `c` is unsigned.
bool header_safe(std::string_view value) {
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The part of s from pos, at most n bytes long. Unlike substr it never throws: positions past
// the end give the empty text.
std::string_view slice(std::string_view s, size_t pos, size_t n = std::string_view::npos) {
  if (pos > s.size()) pos = s.size();
  size_t left = s.size() - pos;
  return std::string_view(s.data() + pos, n < left ? n : left);
}

bool is_authorization_param(std::string_view param) {
  constexpr std::string_view kName = "authorization";
  std::string_view name = slice(param, 0, param.find('='));
  if (name.size() != kName.size()) return false;
  for (size_t i = 0; i < name.size(); i++) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kName[i]) return false;
  }
  return true;
}

}  // namespace

// Appends the decoded text: "%41" gives 4 * 16 + 1 = 65, 'A'. A '%' without two hex digits after
// it is copied unchanged, and so is '+'. Output is never longer than input, so the one reservation
// covers every put.
bool percent_decode(std::string_view in, Bytes &out) {
  if (!out.reserve_more(in.size())) return false;
  for (size_t i = 0; i < in.size(); i++) {
    char c = in[i];
    if (c == '%' && i + 2 < in.size()) {
      int hi = hex_value(in[i + 1]);
      int lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        c = static_cast<char>(hi * 16 + lo);
        i += 2;
      }
    }
    out.put(&c, 1);
  }
  return true;
}

Prepared prepare_url(std::string_view url, Bytes &url_out, Bytes &header_out) {
  size_t query_at = url.find('?');
  if (query_at == std::string_view::npos) {
    return url_out.append(url) ? Prepared::kOk : Prepared::kOom;
  }
  size_t fragment_at = url.find('#', query_at);
  std::string_view query =
      slice(url, query_at + 1,
            fragment_at == std::string_view::npos ? fragment_at : fragment_at - query_at - 1);
  std::string_view fragment =
      fragment_at == std::string_view::npos ? std::string_view() : slice(url, fragment_at);
  if (!url_out.append(slice(url, 0, query_at))) return Prepared::kOom;

  bool first_kept = true;
  bool have_authorization = false;
  while (true) {
    size_t amp = query.find('&');
    std::string_view param = slice(query, 0, amp);
    if (is_authorization_param(param)) {
      size_t eq = param.find('=');
      if (!have_authorization && eq != std::string_view::npos && eq + 1 < param.size()) {
        Bytes value;
        if (!percent_decode(slice(param, eq + 1), value)) return Prepared::kOom;
        std::string_view decoded(value.data(), value.size());
        // Checked after decoding, as "%0D%0A" turns into a line break only then.
        if (!header_safe(decoded)) return Prepared::kBadValue;
        if (!header_out.append("Authorization: ") || !header_out.append(decoded)) {
          return Prepared::kOom;
        }
      }
      // Set even when the value was empty or absent: the first such parameter decides, and later
      // ones are only removed.
      have_authorization = true;
    } else if (!param.empty()) {
      if (!url_out.append_char(first_kept ? '?' : '&') || !url_out.append(param)) {
        return Prepared::kOom;
      }
      first_kept = false;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return url_out.append(fragment) ? Prepared::kOk : Prepared::kOom;
}

Prepared content_type_line(std::string_view content_type, Bytes &out) {
  if (!header_safe(content_type)) return Prepared::kBadValue;
  return out.append("Content-Type: ") && out.append(content_type) ? Prepared::kOk
                                                                   : Prepared::kOom;
}

size_t on_reply_bytes(char *data, size_t size, size_t count, void *user) {
  auto *sink = static_cast<ReplySink *>(user);
  size_t n = size * count;
  // Subtracting avoids the overflow that adding n to the size could cause. For a gzip body this
  // bounds the compressed bytes; decode_body applies the limit again to the inflated text.
  if (n > sink->limit - sink->body.size()) {  // body.size() never exceeds limit
    sink->too_large = true;
    return 0;  // anything but n ends the transfer
  }
  // The library reads the reply as a NUL-terminated text: a NUL byte inside it would hide
  // whatever follows and let a part of the reply pass as the whole. Compressed bytes hold NULs
  // of their own.
  if (n && sink->encoding == BodyEncoding::kIdentity && std::memchr(data, '\0', n)) {
    sink->holds_nul = true;
    return 0;
  }
  if (!sink->body.reserve_more(n)) {
    sink->out_of_memory = true;
    return 0;
  }
  sink->body.put(data, n);
  return n;
}

}  // namespace kvdbx_curl_request

namespace kvdbx_curl_request {

// Returns 0 unless the path is exactly kPath; otherwise the timeout plus kJitter, in milliseconds:
// a timeout of 30 gives 120000. A null body, or a timeout missing or out of range, counts as 480
// and gives 570000.
long long_exchange_ms(std::string_view url, const char *body) {
  constexpr std::string_view kPath = "/2/files/list_folder/longpoll";
  constexpr long kMinTimeout = 30, kMaxTimeout = 480, kJitter = 90;
  // No substr: it may throw, and nothing here does.
  size_t end = url.find_first_of("?#");
  std::string_view before_query(url.data(), end == std::string_view::npos ? url.size() : end);
  // The path follows the origin ("https://host[:port]"): its first '/' after the scheme's.
  size_t scheme = before_query.find("://");
  if (scheme == std::string_view::npos) return 0;
  size_t path_at = before_query.find('/', scheme + 3);
  if (path_at == std::string_view::npos) return 0;
  before_query.remove_prefix(path_at);
  if (before_query != kPath) return 0;
  long timeout = kMaxTimeout;
  // The library writes the member compactly: "timeout":N.
  if (const char *member = body ? std::strstr(body, "\"timeout\":") : nullptr) {
    long n = 0;
    // Skips the 10 characters of "timeout": with its quotes and colon.
    const char *p = member + 10;
    int digits = 0;
    // Stopping at four digits keeps n from overflowing; a number that long is then rejected below.
    for (; *p >= '0' && *p <= '9' && digits < 4; p++, digits++) n = n * 10 + (*p - '0');
    if (digits > 0 && digits < 4 && n >= kMinTimeout && n <= kMaxTimeout) timeout = n;
  }
  return (timeout + kJitter) * 1000;
}

}  // namespace kvdbx_curl_request
