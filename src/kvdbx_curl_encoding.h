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

}  // namespace kvdbx_curl_encoding

#endif  // KVDBX_CURL_ENCODING_H
