// The loopback check and the relay transport; see tool_reroute.h.
#include "tool_reroute.h"

#include <yyjson.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "kvdbx_percent.h"
#include "text_table.h"
#include "tool_renewal.h"
#include "tool_report.h"
#include "tool_wipe.h"

namespace kvdbx_cli {

// Stands between a client and its real transport: a request's URL is rewritten where an origin is
// set, the request is forwarded, and the credentials seen on the way go to add_secret(). There are
// two ways in: record() leads to get(), post() and release() over inner_, transport_record() to
// exchange() and release_response() over inner_transport_. Only exchange() can pass a refresh to a
// shared_renewal, and it notes in answered_ a reply that the relay itself must free.
// loopback_origin() is a separate check that the relay does not run, so callers have to apply it
// to an origin first.
bool loopback_origin(std::string_view origin) {
  for (std::string_view host : {"https://127.0.0.1", "https://localhost", "https://[::1]"}) {
    if (origin.substr(0, host.size()) != host) continue;
    std::string_view rest = origin.substr(host.size());
    if (rest.empty()) return true;
    if (rest.front() != ':') return false;
    std::string_view port = rest.substr(1);
    // Five digits at most keep the value below 100000, so the sum cannot overflow a long; the
    // range check then drops 0 and 65536 to 99999.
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

namespace {

// The value of parameter `name` in a query or form ("a=1&b=2"), percent-decoded; "" when absent.
std::string parameter(std::string_view text, std::string_view name) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('&', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view pair = text.substr(at, end - at);
    // The pair must be longer than the name, which makes the index of '=' valid and keeps
    // "refresh_token_x=1" from matching "refresh_token". The first match wins.
    if (pair.size() > name.size() && pair.substr(0, name.size()) == name &&
        pair[name.size()] == '=') {
      const std::string_view encoded = pair.substr(name.size() + 1);
      std::string value(encoded.size(), '\0');
      // Decoding does not lengthen text ("%41" becomes "A"), so a buffer of the encoded size is
      // enough; it is then cut to the length returned.
      value.resize(kvdbx_shared::percent_decode(encoded, value.data()));
      return value;
    }
    at = end + 1;
  }
  return "";
}

}  // namespace

bool sendable_authorization(const char *url) {
  const std::string_view u = url ? url : "";
  const std::size_t query = u.find('?');
  if (query == std::string_view::npos) return true;
  // Checks the decoded value, so a line break written as "%0A" is found. The unsigned type
  // matters: as signed chars, bytes from 0x80 up would be negative and count as control
  // characters. An absent parameter is "" and passes.
  for (unsigned char c : parameter(u.substr(query + 1), "authorization")) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// Expects null-terminated strings; any of them may be null. The query is examined for every URL,
// the bodies only for the token endpoint.
void learn_credentials(const char *url, const char *body, const char *response) {
  std::string_view u = url ? url : "";
  const std::size_t query = u.find('?');
  if (query != std::string_view::npos) {
    std::string authorization = parameter(u.substr(query + 1), "authorization");
    constexpr std::string_view kBearer = "Bearer ";
    if (authorization.compare(0, kBearer.size(), kBearer) == 0)
      authorization.erase(0, kBearer.size());
    add_secret(authorization);
  }
  if (u.find("/oauth2/token") == std::string_view::npos) return;
  if (body) add_secret(parameter(body, "refresh_token"));
  // A null or unparsable response gives a null document, which yyjson's getters and free accept,
  // so the loop then finds nothing.
  yyjson_doc *doc = response ? yyjson_read(response, std::strlen(response), 0) : nullptr;
  yyjson_val *root = yyjson_doc_get_root(doc);
  for (const char *key : {"access_token", "refresh_token"}) {
    yyjson_val *v = yyjson_obj_get(root, key);
    if (yyjson_is_str(v)) add_secret(std::string_view(yyjson_get_str(v), yyjson_get_len(v)));
  }
  yyjson_doc_free(doc);
}

std::string relay::reroute(const char *url) const {
  std::string u(url ? url : "");
  // The content host goes where KVDBX_CONTENT_ORIGIN says, else to the API's stand-in, which
  // serves downloads too.
  for (auto [from, to] : {std::pair{kServiceOrigin, &origin_}, {kNotifyOrigin, &notify_origin_},
                          {kContentOrigin, content_origin_.empty() ? &origin_ : &content_origin_}}) {
    // An unset origin leaves its host's URLs as they are. Only the matching prefix is replaced, so
    // the path and query are kept.
    if (to->empty() || u.compare(0, from.size(), from) != 0) continue;
    // The origin must end where the host ends, so that a longer host name is not taken for it.
    if (u.size() > from.size() && u[from.size()] != '/' && u[from.size()] != '?') continue;
    u.replace(0, from.size(), *to);
    break;
  }
  return u;
}

relay::~relay() { wipe(last_bearer_); }

kelvaron_io relay::record() { return kelvaron_io{this, get, post, release}; }

int relay::get(void *ctx, const char *url, char **response, int64_t *status, char **error) {
  auto *r = static_cast<relay *>(ctx);
  // A relay made from a kvdbx_transport has an empty inner_ and fails here instead of calling a
  // null pointer.
  if (!r->inner_.get) return -1;
  r->last_token_unsendable_ = !sendable_authorization(url);
  int rc = r->inner_.get(r->inner_.ctx, r->reroute(url).c_str(), response, status, error);
  // Runs whatever rc is, since the request's own token has to be learned even when the exchange
  // failed.
  learn_credentials(url, nullptr, response ? *response : nullptr);
  return rc;
}

int relay::post(void *ctx, const char *url, const char *body, const char *content_type,
                char **response, int64_t *status, char **error) {
  auto *r = static_cast<relay *>(ctx);
  r->last_token_unsendable_ = !sendable_authorization(url);
  int rc = r->inner_.post(r->inner_.ctx, r->reroute(url).c_str(), body, content_type, response,
                          status, error);
  learn_credentials(url, body, response ? *response : nullptr);
  return rc;
}

void relay::release(void *ctx, void *ptr) {
  auto *r = static_cast<relay *>(ctx);
  // Memory goes back to the transport that allocated it; one that gives no free function is taken
  // to use malloc.
  if (r->inner_.free)
    r->inner_.free(r->inner_.ctx, ptr);
  else
    std::free(ptr);
}

kvdbx_transport relay::transport_record() {
  kvdbx_transport t{};
  t.struct_size = sizeof t;
  t.ctx = this;
  t.exchange = exchange;
  t.release = release_response;
  return t;
}

// Forwards a copy of the request that differs only in its URL; `url` must live until send() has
// returned, as the copy points into it. The caller's req stays unchanged and is the one examined
// for refreshes and credentials.
int relay::exchange(void *ctx, const kvdbx_http_request *req, kvdbx_http_response *resp) {
  auto *r = static_cast<relay *>(ctx);
  const std::string url = r->reroute(req->url);
  kvdbx_http_request routed = *req;
  routed.url = url.c_str();
  // The access token travels in the Authorization header.
  constexpr std::string_view kBearer = "Bearer ";
  // A request without a Bearer header leaves last_bearer_ as it was. A refresh sent without one
  // therefore still reaches refresh() with the token of the request before it.
  for (size_t i = 0; i < req->header_count; i++) {
    const std::string_view name = req->headers[i].name ? req->headers[i].name : "";
    const std::string_view value = req->headers[i].value ? req->headers[i].value : "";
    // HTTP header names ignore case, so "authorization" has to match too.
    if (strcasecmp(std::string(name).c_str(), "Authorization") == 0 &&
        value.substr(0, kBearer.size()) == kBearer) {
      add_secret(value.substr(kBearer.size()));
      wipe(r->last_bearer_);
      r->last_bearer_ = value.substr(kBearer.size());
      r->last_token_unsendable_ =
          std::any_of(value.begin(), value.end(),
                      [](char ch) { return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f; });
    }
  }
  const auto send = [&] {
    return r->inner_transport_.exchange(r->inner_transport_.ctx, &routed, resp);
  };
  int rc = 0;
  if (r->renewal_ && shared_renewal::is_refresh(req)) {
    bool answered = false;
    rc = r->renewal_->refresh(r->last_bearer_, resp, send, answered);
    // Remembers the response by address: this body came from malloc and not from the inner
    // transport, and release_response() has to tell the two apart.
    if (answered) r->answered_ = resp;
  } else {
    rc = send();
  }
  // Only the token endpoint's exchanges carry credentials in their bodies: a listing page or a
  // file is not copied for nothing.
  if (std::string_view(req->url ? req->url : "").find("/oauth2/token") != std::string_view::npos) {
    // The bodies come with a size and perhaps no terminator, while learn_credentials() reads C
    // strings, hence the copies.
    const std::string body = req->body ? std::string(static_cast<const char *>(req->body),
                                                     req->body_size)
                                       : std::string();
    const std::string reply = resp->body ? std::string(static_cast<const char *>(resp->body),
                                                       resp->body_size)
                                         : std::string();
    learn_credentials(req->url, body.c_str(), reply.c_str());
  }
  return rc;
}

void relay::release_response(void *ctx, kvdbx_http_response *resp) {
  auto *r = static_cast<relay *>(ctx);
  // Works only if the caller releases the same response object that it passed to exchange().
  if (resp == r->answered_) {
    r->answered_ = nullptr;
    // The body holds the login's tokens, so it is wiped while its memory is still owned here.
    wipe(resp->body, resp->body_size);
    std::free(resp->body);
    resp->body = nullptr;
    return;
  }
  if (r->inner_transport_.release) r->inner_transport_.release(r->inner_transport_.ctx, resp);
}

}  // namespace kvdbx_cli
