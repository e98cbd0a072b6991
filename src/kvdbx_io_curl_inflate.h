// Compressed replies of the libcurl transport.
//
// With libdeflate (built with KVDBX_INFLATE_LIBDEFLATE=1), the transport asks for gzip, lets
// libcurl hand over the body as it arrives (no decoding of its own), notes the reply's
// Content-Encoding header, and inflates the whole body in one call once it is complete:
// libdeflate inflates a whole buffer more than twice as fast as libcurl's streaming zlib, and a
// listing page arrives complete before it is decoded anyway. Without libdeflate, libcurl asks
// for and decodes every encoding it knows itself (CURLOPT_ACCEPT_ENCODING "").
//
// Either way the cap on a reply holds for its decoded size, and a body that does not decode
// fails the exchange ("reply encoding could not be decoded").
//
// The inflater itself (inflate_gzip, on_reply_header, decode_body) calls no libcurl; the three
// inline functions at the end are the transport's only points of contact, so that the
// transport reads the same in both builds. Internal: compiled into libkvdbx_io_curl.so with
// hidden visibility and never exported. Nothing here throws; every block comes from malloc and
// goes back through free().
#ifndef KVDBX_IO_CURL_INFLATE_H
#define KVDBX_IO_CURL_INFLATE_H

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>

#include "kvdbx_io_curl_request.h"

#ifndef KVDBX_INFLATE_LIBDEFLATE
#define KVDBX_INFLATE_LIBDEFLATE 0
#endif

namespace kvdbx_curl_inflate {

#if KVDBX_INFLATE_LIBDEFLATE

enum class Inflated {
  kOk,        // `out` holds the inflated bytes
  kTooLarge,  // they would pass the cap; no more than the cap was ever inflated
  kCorrupt,   // not one or more whole gzip members (bad header, data, CRC or length, or bytes
              // after the last member)
  kOom,       // memory ran out
};

// An inflated body: `size` bytes and a NUL after them in a malloc'ed block of `capacity` bytes.
struct Block {
  char *data = nullptr;
  size_t size = 0;
  size_t capacity = 0;
};

// Inflates the gzip body [in, in + in_size) (one member or several, concatenated) into a new
// block of at most `cap` bytes, which the caller frees on kOk; on any other result `out` stays
// empty. An empty input inflates to the empty text: a body of no bytes holds no content,
// whatever its encoding says. The output buffer starts at the size that the last member's
// trailer announces (exact for a single member) and doubles when that is too small, never past
// the cap: a body that would inflate beyond it is refused after at most `cap` bytes of output.
Inflated inflate_gzip(const void *in, size_t in_size, uint64_t cap, Block &out);

// libcurl's header callback (CURLOPT_HEADERFUNCTION, with the reply's sink as
// CURLOPT_HEADERDATA): notes in the sink how the body is encoded. "gzip" (or "x-gzip"), alone
// or with "identity", is kGzip; any other coding, or gzip applied twice, is kOther; none, or
// only "identity", is kIdentity. A status line starts the headers of a new response (after an
// interim one) and forgets what came before. Always returns size * count.
size_t on_reply_header(char *line, size_t size, size_t count, void *sink);

// Once the transfer is complete: a gzip body is replaced by its inflated text, under the sink's
// limit. CURLE_OK, else the code whose failure text fits, with the sink's flag set where it has
// one: CURLE_FILESIZE_EXCEEDED (too_large), CURLE_OUT_OF_MEMORY (out_of_memory),
// CURLE_WRITE_ERROR (holds_nul: the inflated text holds a NUL byte), CURLE_BAD_CONTENT_ENCODING
// (a body that does not inflate, or one in a coding that was not asked for). A body that came
// unencoded is left as it is.
CURLcode decode_body(kvdbx_curl_request::ReplySink &sink);

#endif  // KVDBX_INFLATE_LIBDEFLATE

// ---- The transport's points of contact -------------------------------------------------------

// Sets on the handle, once, who decodes compressed replies: with libdeflate, not libcurl (the
// bytes reach the write callback as they came, and the header callback notes their encoding);
// without it, libcurl, which then asks for every encoding it knows.
inline bool set_up_decoding(CURL *easy) {
#if KVDBX_INFLATE_LIBDEFLATE
  return curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_reply_header) == CURLE_OK;
#else
  return curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "") == CURLE_OK;
#endif
}

// With libdeflate: asks for a gzip reply in the exchange whose body the sink gathers, and
// points the reply's header lines at it; null, once the exchange is over, asks for none, so
// that no other exchange of the handle gets a body that nothing inflates. Without libdeflate
// there is nothing to do.
inline bool ask_for_gzip(CURL *easy, kvdbx_curl_request::ReplySink *sink) {
#if KVDBX_INFLATE_LIBDEFLATE
  return curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, sink ? "gzip" : nullptr) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_HEADERDATA, static_cast<void *>(sink)) == CURLE_OK;
#else
  (void)easy;
  (void)sink;
  return true;
#endif
}

// After a complete transfer: the body as the library is to get it (see decode_body).
inline CURLcode finish_body(kvdbx_curl_request::ReplySink &sink) {
#if KVDBX_INFLATE_LIBDEFLATE
  return decode_body(sink);
#else
  (void)sink;
  return CURLE_OK;
#endif
}

}  // namespace kvdbx_curl_inflate

#endif  // KVDBX_IO_CURL_INFLATE_H
