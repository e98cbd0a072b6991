// How the libcurl transport (kvdbx_io_curl.cc) gets its replies decoded: the transport's only
// points of contact, so that it reads the same in both builds.
// - With libdeflate (KVDBX_INFLATE_LIBDEFLATE=1): each exchange asks for gzip, libcurl hands the
//   body over as it came and the header callback notes its encoding; the complete body is then
//   inflated whole (kvdbx_io_curl_inflate.h).
// - Without: libcurl asks for every encoding it knows and decodes it itself, while the body
//   arrives.
// Either way the cap on a reply holds for its decoded size, and a body that does not decode
// fails the exchange ("reply encoding could not be decoded").
// Header-only, like kvdbx_curl_policy.h.
#ifndef KVDBX_CURL_ENCODING_H
#define KVDBX_CURL_ENCODING_H

#include <curl/curl.h>

#include <cstdlib>

#include "kvdbx_io_curl_request.h"

#ifndef KVDBX_INFLATE_LIBDEFLATE
#define KVDBX_INFLATE_LIBDEFLATE 0
#endif
#if KVDBX_INFLATE_LIBDEFLATE
#include "kvdbx_io_curl_inflate.h"
#endif

namespace kvdbx_curl_encoding {

// Sets on the handle, once, who decodes compressed replies: with libdeflate, not libcurl (the
// bytes reach the write callback as they came, and the header callback notes their encoding);
// without it, libcurl, which then asks for every encoding it knows.
inline bool set_up_decoding(CURL *easy) {
#if KVDBX_INFLATE_LIBDEFLATE
  return curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, kvdbx_curl_inflate::on_reply_header) ==
             CURLE_OK;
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

// After a complete transfer: the body as the library is to get it (kvdbx_curl_inflate's
// decode_body), and CURLE_OK, else the code whose failure text fits, with the sink's flag set
// where it has one.
inline CURLcode finish_body(kvdbx_curl_request::ReplySink &sink) {
#if KVDBX_INFLATE_LIBDEFLATE
  switch (kvdbx_curl_inflate::decode_body(sink)) {
    case kvdbx_curl_inflate::Decoded::kOk: return CURLE_OK;
    case kvdbx_curl_inflate::Decoded::kTooLarge: return CURLE_FILESIZE_EXCEEDED;
    case kvdbx_curl_inflate::Decoded::kOom: return CURLE_OUT_OF_MEMORY;
    case kvdbx_curl_inflate::Decoded::kHoldsNul: return CURLE_WRITE_ERROR;
    case kvdbx_curl_inflate::Decoded::kBadEncoding: break;
  }
  return CURLE_BAD_CONTENT_ENCODING;
#else
  (void)sink;
  return CURLE_OK;
#endif
}

// The transport with headers and bytes keeps a reply whole unless the host streams it: such an
// exchange asks for gzip (with libdeflate; `on` false, once it is over, asks for none again), and
// the reply's header lines go to note_header_line() as well as to the host's list.
inline bool ask_for_gzip_whole(CURL *easy, bool on) {
#if KVDBX_INFLATE_LIBDEFLATE
  return curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, on ? "gzip" : nullptr) == CURLE_OK;
#else
  (void)easy;
  (void)on;
  return true;
#endif
}

inline void note_header_line(char *line, size_t size, kvdbx_curl_request::ReplySink &sink) {
#if KVDBX_INFLATE_LIBDEFLATE
  kvdbx_curl_inflate::on_reply_header(line, size, 1, &sink);
#else
  (void)line;
  (void)size;
  (void)sink;
#endif
}

// After a complete transfer of a whole reply of `size` bytes at `body` (a malloc'ed block, or
// null for none), in the encoding that `sink` noted: a gzip body is replaced by its inflated
// bytes (which may hold NULs: the library judges them), under `cap`. CURLE_OK, else the code
// whose failure text fits, with the sink's flag set where it has one; the body is left as it
// was on failure.
inline CURLcode inflate_whole(kvdbx_curl_request::ReplySink &sink, char *&body, size_t &size,
                              uint64_t cap) {
#if KVDBX_INFLATE_LIBDEFLATE
  if (size == 0) return CURLE_OK;  // no bytes hold no content, whatever their encoding says
  switch (sink.encoding) {
    case kvdbx_curl_request::BodyEncoding::kIdentity: return CURLE_OK;
    case kvdbx_curl_request::BodyEncoding::kOther: return CURLE_BAD_CONTENT_ENCODING;
    case kvdbx_curl_request::BodyEncoding::kGzip: break;
  }
  kvdbx_curl_inflate::Block block;
  switch (kvdbx_curl_inflate::inflate_gzip(body, size, cap, block)) {
    case kvdbx_curl_inflate::Inflated::kOk: break;
    case kvdbx_curl_inflate::Inflated::kTooLarge: sink.too_large = true; return CURLE_FILESIZE_EXCEEDED;
    case kvdbx_curl_inflate::Inflated::kOom: sink.out_of_memory = true; return CURLE_OUT_OF_MEMORY;
    case kvdbx_curl_inflate::Inflated::kCorrupt: return CURLE_BAD_CONTENT_ENCODING;
  }
  std::free(body);
  body = block.data;
  size = block.size;
  return CURLE_OK;
#else
  (void)sink;
  (void)body;
  (void)size;
  (void)cap;
  return CURLE_OK;
#endif
}

}  // namespace kvdbx_curl_encoding

#endif  // KVDBX_CURL_ENCODING_H
