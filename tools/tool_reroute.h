// The transport the tool gives its client: a relay in front of the real one (curl or fixtures)
// that learns every credential the requests and the token endpoint's answers carry, so that the
// output filter blanks a token that a refresh brought as well as the ones the tool was given;
// and, for KVDBX_API_ORIGIN, sends the requests to a stand-in of the service on this machine
// instead of the service (the tests and the benchmark run one). Only an HTTPS origin on the
// loopback interface is accepted, so that the variable cannot send a token anywhere else.
#ifndef KVDBX_TOOLS_TOOL_REROUTE_H
#define KVDBX_TOOLS_TOOL_REROUTE_H

#include <string>
#include <string_view>
#include <utility>

#include "kvdbx.h"

namespace kvdbx_cli {

class shared_renewal;

// The service's API origin, which the library writes into every request URL.
inline constexpr std::string_view kServiceOrigin = "https://api.dropboxapi.com";
// The notify host's origin, of the long-poll; KVDBX_NOTIFY_ORIGIN reroutes it as
// KVDBX_API_ORIGIN does the API's, under the same loopback rule.
inline constexpr std::string_view kNotifyOrigin = "https://notify.dropboxapi.com";
// The content host's origin, of thumbnails and downloads; KVDBX_CONTENT_ORIGIN reroutes it in
// the same way, and without it KVDBX_API_ORIGIN does, to the same stand-in, which serves both.
inline constexpr std::string_view kContentOrigin = "https://content.dropboxapi.com";

// Whether origin is exactly "https://127.0.0.1", "https://localhost" or "https://[::1]", in
// lower case, optionally followed by ":PORT" with PORT of 1 to 65535: nothing else (no path, no
// user information, no other host that begins the same way).
bool loopback_origin(std::string_view origin);

// The credentials an exchange carries: the access token of a request's "authorization"
// parameter, the refresh token of a token request's form, the tokens of the token endpoint's
// answer; each goes to add_secret() (tool_report.h).
void learn_credentials(const char *url, const char *body, const char *response);

// Whether the access token of a request's "authorization" parameter (if any) can be sent in an
// HTTP header: it holds no control character (CR, LF, ...), which a header cannot carry.
bool sendable_authorization(const char *url);

// A transport that learns the credentials of each exchange and hands the request to `inner`,
// with the service's origin rewritten to `origin` (the notify host's to `notify_origin`, the
// content host's to `content_origin`), each left as it is when "".
class relay {
 public:
  relay(const kelvaron_io &inner, std::string origin, std::string notify_origin = "",
        std::string content_origin = "")
      : inner_(inner),
        origin_(std::move(origin)),
        notify_origin_(std::move(notify_origin)),
        content_origin_(std::move(content_origin)) {}
  // The same in front of a transport with headers and bytes.
  relay(const kvdbx_transport &inner, std::string origin, std::string notify_origin = "",
        std::string content_origin = "")
      : inner_transport_(inner),
        origin_(std::move(origin)),
        notify_origin_(std::move(notify_origin)),
        content_origin_(std::move(content_origin)) {}
  relay(const relay &) = delete;
  relay &operator=(const relay &) = delete;
  ~relay();

  // The URL as sent: the service's (or the notify host's) origin replaced when one is set for
  // it, any other URL as it is.
  std::string reroute(const char *url) const;
  // The transport record; valid while this object lives.
  kelvaron_io record();
  // Whether the last request's access token could not be sent in a header
  // (sendable_authorization).
  bool last_token_unsendable() const { return last_token_unsendable_; }
  // The record with headers and bytes, for a relay made in front of one; valid while this
  // object lives.
  kvdbx_transport transport_record();
  // Hands the token refreshes through the record with headers to `shared` (tool_renewal.h),
  // which the relays of other clients of the run share; null sends each one on its own.
  void share_renewals(shared_renewal *shared) { renewal_ = shared; }

 private:
  static int get(void *ctx, const char *url, char **response, int64_t *status, char **error);
  static int post(void *ctx, const char *url, const char *body, const char *content_type,
                  char **response, int64_t *status, char **error);
  static void release(void *ctx, void *ptr);
  static int exchange(void *ctx, const kvdbx_http_request *req, kvdbx_http_response *resp);
  static void release_response(void *ctx, kvdbx_http_response *resp);

  kelvaron_io inner_{};
  kvdbx_transport inner_transport_{};
  std::string origin_;
  std::string notify_origin_;
  bool last_token_unsendable_ = false;
  std::string content_origin_;
  shared_renewal *renewal_ = nullptr;
  std::string last_bearer_;                 // the access token of the last request sent
  kvdbx_http_response *answered_ = nullptr;  // a refresh that renewal_ answered, until release
};

}  // namespace kvdbx_cli

#endif  // KVDBX_TOOLS_TOOL_REROUTE_H
