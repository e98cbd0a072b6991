// The loopback check and the rerouting transport; see tool_reroute.h.
#include "tool_reroute.h"

namespace kvdbx_cli {

bool loopback_origin(std::string_view origin) {
  for (std::string_view host : {"https://127.0.0.1", "https://localhost", "https://[::1]"}) {
    if (origin.substr(0, host.size()) != host) continue;
    std::string_view rest = origin.substr(host.size());
    if (rest.empty()) return true;
    if (rest.front() != ':') return false;
    std::string_view port = rest.substr(1);
    if (port.empty() || port.size() > 5) return false;
    long value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= 65535;
  }
  return false;
}

std::string origin_route::reroute(const char *url) const {
  std::string u(url);
  for (auto [from, to] : {std::pair{kServiceOrigin, &origin_}, {kNotifyOrigin, &notify_origin_}}) {
    if (to->empty() || u.compare(0, from.size(), from) != 0) continue;
    // The origin must end where the host ends, so that a longer host name is not taken for it.
    if (u.size() > from.size() && u[from.size()] != '/' && u[from.size()] != '?') continue;
    u.replace(0, from.size(), *to);
    break;
  }
  return u;
}

kelvaron_io origin_route::record() { return kelvaron_io{this, get, post, release}; }

int origin_route::get(void *ctx, const char *url, char **response, int64_t *status,
                      char **error) {
  auto *r = static_cast<origin_route *>(ctx);
  return r->inner_.get(r->inner_.ctx, r->reroute(url).c_str(), response, status, error);
}

int origin_route::post(void *ctx, const char *url, const char *body, const char *content_type,
                       char **response, int64_t *status, char **error) {
  auto *r = static_cast<origin_route *>(ctx);
  return r->inner_.post(r->inner_.ctx, r->reroute(url).c_str(), body, content_type, response,
                        status, error);
}

void origin_route::release(void *ctx, void *ptr) {
  auto *r = static_cast<origin_route *>(ctx);
  r->inner_.free(r->inner_.ctx, ptr);
}

}  // namespace kvdbx_cli
