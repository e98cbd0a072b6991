// One renewal of the login for several clients of a run; see tool_renewal.h.
#include "tool_renewal.h"

#include <yyjson.h>

#include <algorithm>
#include <string_view>

#include "tool_wipe.h"

namespace kvdbx_cli {

// Keeps the newest tokens of a login for several callers. is_refresh() tells which requests belong
// here, and refresh() takes them one at a time: it either sends the request and stores the tokens
// of a successful reply, or builds a reply from the tokens already stored. newest() copies the
// same state under the same lock. Stored tokens go through wipe() before they are replaced or
// destroyed.
renewal_tokens::~renewal_tokens() {
  wipe(access);
  wipe(refresh);
}

shared_renewal::~shared_renewal() {
  wipe(access_);
  wipe(refresh_);
}

// Compares whole fields between '&' signs, so the grant may stand anywhere in the form but does
// not match inside a longer value. In "a=1&grant_type=refresh_token" the fields start at 0 and 4;
// after the last one `at` is size + 1, which ends the loop.
bool shared_renewal::is_refresh(const kvdbx_http_request *req) {
  const std::string_view url = req->url ? req->url : "";
  if (url.find("/oauth2/token") == std::string_view::npos || !req->body) return false;
  const std::string_view form(static_cast<const char *>(req->body), req->body_size);
  for (std::size_t at = 0; at <= form.size();) {
    const std::size_t end = std::min(form.find('&', at), form.size());
    if (form.substr(at, end - at) == "grant_type=refresh_token") return true;
    at = end + 1;
  }
  return false;
}

int shared_renewal::refresh(const std::string &used, kvdbx_http_response *resp,
                            const std::function<int()> &send, bool &answered) {
  answered = false;
  // Held across send() too: a second client waits here, then finds the first one's tokens stored
  // and needs no exchange of its own.
  std::lock_guard<std::mutex> hold(lock_);
  // Tokens have no order to compare, so any `used` other than access_ counts as older. Before the
  // first renewal there is nothing to hand out.
  if (renewals_ > 0 && used != access_) {
    // The token endpoint's answer to a refresh, with the newest renewal's tokens.
    yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
    yyjson_mut_val *root = doc ? yyjson_mut_obj(doc) : nullptr;
    char *text = nullptr;
    std::size_t size = 0;
    if (root) {
      yyjson_mut_doc_set_root(doc, root);
      yyjson_mut_obj_add_strn(doc, root, "access_token", access_.data(), access_.size());
      yyjson_mut_obj_add_str(doc, root, "token_type", "bearer");
      if (!refresh_.empty())
        yyjson_mut_obj_add_strn(doc, root, "refresh_token", refresh_.data(), refresh_.size());
      if (expires_in_ >= 0) yyjson_mut_obj_add_int(doc, root, "expires_in", expires_in_);
      text = yyjson_mut_write(doc, 0, &size);
    }
    // The written text is an allocation of its own and outlives the document.
    yyjson_mut_doc_free(doc);
    if (!text) return -1;  // out of memory: the exchange failed
    resp->status = 200;
    resp->body = text;
    resp->body_size = size;
    answered = true;
    return 0;
  }
  const int rc = send();
  if (rc != 0 || resp->status != 200 || !resp->body) return rc;
  // A renewal: the login's tokens from now on, for every client.
  yyjson_doc *doc = yyjson_read(static_cast<const char *>(resp->body), resp->body_size, 0);
  // yyjson's getters accept null, so a body that is not JSON leaves the stored tokens and the
  // count untouched.
  yyjson_val *root = yyjson_doc_get_root(doc);
  yyjson_val *access = yyjson_obj_get(root, "access_token");
  if (yyjson_is_str(access) && yyjson_get_len(access) > 0) {
    wipe(access_);
    access_.assign(yyjson_get_str(access), yyjson_get_len(access));
    yyjson_val *refresh = yyjson_obj_get(root, "refresh_token");
    // A reply without a refresh token leaves the earlier one in place.
    if (yyjson_is_str(refresh) && yyjson_get_len(refresh) > 0) {
      wipe(refresh_);
      refresh_.assign(yyjson_get_str(refresh), yyjson_get_len(refresh));
    }
    yyjson_val *expires = yyjson_obj_get(root, "expires_in");
    // -1 stands for an unknown lifetime, which the reply built above leaves out.
    expires_in_ = yyjson_is_int(expires) ? yyjson_get_sint(expires) : -1;
    ++renewals_;
  }
  yyjson_doc_free(doc);
  return rc;
}

uint32_t shared_renewal::newest(renewal_tokens &out) const {
  std::lock_guard<std::mutex> hold(lock_);
  wipe(out.access);
  wipe(out.refresh);
  out.access = access_;
  out.refresh = refresh_;
  return renewals_;
}

}  // namespace kvdbx_cli
