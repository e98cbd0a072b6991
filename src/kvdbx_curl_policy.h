// The HTTPS rules that every libcurl handle of the project follows: the transport's
// (kvdbx_io_curl.cc) and the command-line host's downloads (tools/kvdbx_download.cc).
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

}  // namespace kvdbx_curl_policy

#endif  // KVDBX_CURL_POLICY_H
