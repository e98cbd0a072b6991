// The HTTPS rules that every libcurl handle of the project follows, the transport's
// (kvdbx_io_curl.cc) and the command-line host's downloads (tools/download/dl_transfer.cc),
// and the one table of what a failed transfer is called and whether trying again may help.
// - certificate and host-name verification always on, against ca_file or the system's store;
// - only HTTPS, and redirects never followed;
// - no signals from libcurl, the given connect and overall time-outs, the User-Agent
//   "kvdbx/VERSION".
// Header-only, so that a unit outside the transport's library can apply it without linking it.
#ifndef KVDBX_CURL_POLICY_H
#define KVDBX_CURL_POLICY_H

#include <curl/curl.h>

#include <cstdio>

#include "kvdbx.h"

namespace kvdbx_curl_policy {

// Sets the rules on a handle. total_timeout_ms 0: no overall limit. ca_file null or "": the
// system's store. False when libcurl refuses an option.
inline bool apply(CURL *easy, long connect_timeout_ms, long total_timeout_ms,
                  const char *ca_file) {
  char user_agent[64];
  std::snprintf(user_agent, sizeof user_agent, "kvdbx/%s", kvdbx_version());
  bool ok =
      curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
#if LIBCURL_VERSION_NUM >= 0x075500
      curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
#else
      curl_easy_setopt(easy, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTPS)) ==
          CURLE_OK &&
#endif
      curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, connect_timeout_ms) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, total_timeout_ms) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_USERAGENT, user_agent) == CURLE_OK;
  if (ok && ca_file && *ca_file) ok = curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file) == CURLE_OK;
  return ok;
}

// Whether trying a failed transfer again may help: the network's faults may pass, the
// configuration's and the reply's do not, and an interrupted exchange was the host's wish.
enum class failure_kind { transient, timeout, permanent };

struct failure_text {
  CURLcode code;
  failure_kind kind;
  const char *text;  // never names the host, the URL or the token
};

inline constexpr failure_text kFailureTexts[] = {
    {CURLE_OPERATION_TIMEDOUT, failure_kind::timeout, "request timed out"},
    {CURLE_COULDNT_CONNECT, failure_kind::transient, "could not connect to the server"},
    {CURLE_COULDNT_RESOLVE_HOST, failure_kind::transient, "could not resolve the server's name"},
    {CURLE_COULDNT_RESOLVE_PROXY, failure_kind::transient, "could not resolve the proxy's name"},
    {CURLE_PEER_FAILED_VERIFICATION, failure_kind::permanent,
     "server certificate failed verification"},
    {CURLE_SSL_CACERT_BADFILE, failure_kind::permanent, "CA file could not be read"},
    // Also a connection dropped during the handshake; a handshake that can never succeed
    // fails the same way every time, which a host's bounded retries find out soon enough.
    {CURLE_SSL_CONNECT_ERROR, failure_kind::transient, "TLS handshake failed"},
    {CURLE_UNSUPPORTED_PROTOCOL, failure_kind::permanent, "only HTTPS URLs are supported"},
    {CURLE_URL_MALFORMAT, failure_kind::permanent, "malformed URL"},
    {CURLE_GOT_NOTHING, failure_kind::transient, "server closed the connection without a reply"},
    {CURLE_SEND_ERROR, failure_kind::transient, "sending the request failed"},
    {CURLE_RECV_ERROR, failure_kind::transient, "receiving the reply failed"},
    {CURLE_BAD_CONTENT_ENCODING, failure_kind::permanent, "reply encoding could not be decoded"},
    {CURLE_ABORTED_BY_CALLBACK, failure_kind::permanent, "request interrupted"},
};

// The table's row of a code, or null for a code without a fixed text.
inline const failure_text *find_failure(CURLcode code) {
  for (const failure_text &f : kFailureTexts) {
    if (f.code == code) return &f;
  }
  return nullptr;
}

// The kind of any code: the table's, else faults of the local set-up and of TLS configuration
// are permanent and everything else is taken for a fault of the network.
inline failure_kind kind_of(CURLcode code) {
  if (const failure_text *f = find_failure(code)) return f->kind;
  switch (code) {
    case CURLE_FAILED_INIT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_FUNCTION_NOT_FOUND:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_UNKNOWN_OPTION:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_FILESIZE_EXCEEDED:
    case CURLE_OUT_OF_MEMORY: return failure_kind::permanent;
    default: return failure_kind::transient;
  }
}

}  // namespace kvdbx_curl_policy

#endif  // KVDBX_CURL_POLICY_H
