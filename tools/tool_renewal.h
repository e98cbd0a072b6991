// One renewal of the login for several clients of a run: the transfers of a tree, each on a
// client and transport of its own, hold the same login. A service that rotates refresh tokens
// answers a refresh with a new one and refuses the old one from then on ("invalid_grant"), so
// clients that each renewed with the login's refresh token would all fail but the first. Their
// relays (tool_reroute.h) hand every refresh to one shared_renewal instead: one is sent at a
// time, and a refresh by a client whose refused access token is older than the newest renewal
// is answered with that renewal's credentials, as the token endpoint would have answered it,
// without asking the service again.
#ifndef KVDBX_TOOLS_TOOL_RENEWAL_H
#define KVDBX_TOOLS_TOOL_RENEWAL_H

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "kvdbx.h"

namespace kvdbx_cli {

// The tokens of a renewal, wiped when they go.
struct renewal_tokens {
  renewal_tokens() = default;
  renewal_tokens(const renewal_tokens &) = delete;
  renewal_tokens &operator=(const renewal_tokens &) = delete;
  ~renewal_tokens();
  std::string access, refresh;  // refresh: "" while the service kept the login's own
};

class shared_renewal {
 public:
  shared_renewal() = default;
  shared_renewal(const shared_renewal &) = delete;
  shared_renewal &operator=(const shared_renewal &) = delete;
  ~shared_renewal();

  // Whether the request is a token refresh (a refresh_token grant to the token endpoint).
  static bool is_refresh(const kvdbx_http_request *req);

  // The refresh of a client whose refused request carried the access token `used`: sent
  // through `send` (the real exchange into resp), unless another client renewed the login
  // since `used` was its newest token; then resp is answered here (`answered`: its body is from
  // malloc, for free()). Gives the exchange's result.
  int refresh(const std::string &used, kvdbx_http_response *resp, const std::function<int()> &send,
              bool &answered);

  // The newest renewal's tokens and its number (0, and "", before the first).
  uint32_t newest(renewal_tokens &out) const;

 private:
  mutable std::mutex lock_;
  uint32_t renewals_ = 0;
  std::string access_, refresh_;
  int64_t expires_in_ = -1;
};

}  // namespace kvdbx_cli

#endif  // KVDBX_TOOLS_TOOL_RENEWAL_H
