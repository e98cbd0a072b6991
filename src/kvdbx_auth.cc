// Logins: the token endpoint's replies (shared with the refresh), and the client interface's
// functions of logins and accounts (the authorize URL, the exchange of its code, the credentials
// handed back to the host, revocation, the account's name and e-mail address), each the
// results of an operation (kvdbx_ops_login.cc, kvdbx_ops_account.cc).
#include <cinttypes>
#include <cstring>

#include "kvdbx_internal.h"
#include "kvdbx_json.h"
#include "kvdbx_json_text.h"
#include "kvdbx_ops_account.h"
#include "kvdbx_ops_login.h"

using kvdbx::OwnedText;
using kvdbx::ReadDoc;
using kvdbx::free_secret;

namespace {

// The reply's "error_description", the service's words on why a token request was refused.
void keep_description(kvdbx_client *c, const char *reply) {
  ReadDoc doc = ReadDoc::parse(reply);
  const char *description = kvdbx::member_str(doc.object(), "error_description");
  if (description) kvdbx_keep_summary(c, description);
}

// Records a token endpoint's answer other than 200.
void record_token_failure(kvdbx_client *c, int64_t status, const char *reply, TokenGrant grant) {
  const bool login = grant == TokenGrant::kLogin;
  if (status == 429 || status >= 500) {
    // The service is busy or failing, not refusing the credentials: its failure, with the hint
    // of a 429, so that a host waits and asks again rather than sending the user to log in.
    kvdbx_map_http(c, status, reply);
    static constexpr char kPrefix[] = "token endpoint: ";
    char message[sizeof kPrefix + sizeof c->last_message];
    std::memcpy(message, kPrefix, sizeof kPrefix - 1);
    std::memcpy(message + sizeof kPrefix - 1, c->last_message, sizeof c->last_message);
    kvdbx::copy_cut(c->last_message, sizeof c->last_message, message);
    return;
  }
  if (std::strstr(reply, "invalid_grant")) {
    // The refresh token (or the login's code) is dead: only a new login mends it.
    kvdbx_set_err(c, KVDBX_AUTH_EXPIRED,
                  login ? "login invalid_grant: the code was refused, log in again"
                        : "refresh invalid_grant: the login must be renewed");
  } else {
    kvdbx_set_err(c, KVDBX_AUTH, "%s failed HTTP %" PRId64, login ? "login" : "refresh", status);
  }
  keep_description(c, reply);
}

bool same_text(const char *a, const char *b) {
  return (!a && !b) || (a && b && std::strcmp(a, b) == 0);
}

// Replaces an owned credential with a prepared copy; true when the value changed. The old
// token is remembered, so that no later text passes it on.
bool replace(kvdbx_client *c, char *&slot, char *copy) {
  const bool changed = !same_text(slot, copy);
  char *old = slot;
  slot = copy;
  kvdbx_retire_secret(c, old);
  return changed;
}

// Whether a reply's token can be stored and sent as it is: not empty, no NUL that a copy would
// cut it at, and short enough for the authorization value.
bool usable_token(yyjson_val *v) {
  return yyjson_is_str(v) && yyjson_get_len(v) > 0 && !kvdbx::str_holds_nul(v) &&
         yyjson_get_len(v) <= kMaxTokenLength;
}

// Why a token endpoint's 200 reply brings no credentials the client can store and use, or null.
// A refresh token that no refresh form can carry would be taken now and fail unseen at the
// first refresh, hours later.
const char *unusable_reply(yyjson_val *access, yyjson_val *refresh, const char *app_key) {
  if (!usable_token(access)) return "response missing access_token";
  if (!yyjson_is_str(refresh) || yyjson_get_len(refresh) == 0) return nullptr;
  if (kvdbx::str_holds_nul(refresh) || yyjson_get_len(refresh) > kMaxTokenLength)
    return "response refresh_token unusable";
  if (!kvdbx_refresh_form_fits(yyjson_get_str(refresh), app_key))
    return "response refresh_token too long for a refresh form of 4095 bytes";
  return nullptr;
}

}  // namespace

int kvdbx_token_request(kvdbx_client *c, const char *form, TokenGrant grant,
                        const char *app_key) {
  OwnedText reply;
  int64_t status = 0;
  if (kvdbx_http_post_form(c, kTokenUrl, form, reply.out(), &status) != 0) return -1;
  if (status != 200) {
    record_token_failure(c, status, reply.get(), grant);
    free_secret(reply.release());
    return -1;
  }
  ReadDoc doc = ReadDoc::parse(reply.get());
  free_secret(reply.release());
  yyjson_val *root = doc.object();
  yyjson_val *access = kvdbx::member(root, "access_token");
  yyjson_val *refresh = kvdbx::member(root, "refresh_token");
  const bool login = grant == TokenGrant::kLogin;
  if (const char *why = unusable_reply(access, refresh, login ? app_key : c->app_key)) {
    kvdbx_set_err(c, KVDBX_PROTOCOL, "%s %s", login ? "login" : "refresh", why);
    return -1;
  }
  // Every copy first, so that running out of memory leaves the credentials as they were.
  const bool new_refresh = yyjson_is_str(refresh) && yyjson_get_len(refresh) > 0;
  char *access_copy = kvdbx_strdup(yyjson_get_str(access));
  char *refresh_copy = new_refresh ? kvdbx_strdup(yyjson_get_str(refresh)) : nullptr;
  char *key_copy = login ? kvdbx_strdup(app_key) : nullptr;
  if (!access_copy || (new_refresh && !refresh_copy) || (login && !key_copy)) {
    free_secret(access_copy);
    free_secret(refresh_copy);
    std::free(key_copy);
    kvdbx_set_err(c, KVDBX_OOM, "oom");
    return -1;
  }
  int64_t expires = -1;
  if (!kvdbx::as_int64(kvdbx::member(root, "expires_in"), &expires) || expires < 0) expires = -1;
  bool changed = replace(c, c->access_token, access_copy);
  // A refresh without a new refresh token keeps the old one; a login without one has none.
  if (new_refresh || login) changed = replace(c, c->refresh_token, refresh_copy) || changed;
  if (login) {
    changed = !same_text(c->app_key, key_copy) || changed;
    std::free(c->app_key);
    c->app_key = key_copy;
  }
  changed = changed || expires != c->expires_in;
  c->expires_in = expires;
  if (changed) c->credentials_serial++;
  return 0;
}

extern "C" {

int kvdbx_client_auth_url(kvdbx_client *c, const char *app_key, const char *code_verifier,
                          const char *redirect_uri, char *buf, uint64_t buf_size) {
  if (!c) return kNoClient;
  return kvdbx_result(c,
                      kvdbx_op_auth_url(c, app_key, code_verifier, redirect_uri, buf, buf_size));
}

int kvdbx_client_auth_exchange(kvdbx_client *c, const char *app_key, const char *code,
                               const char *code_verifier, const char *redirect_uri) {
  if (!c) return kNoClient;
  return kvdbx_result(c, kvdbx_op_login_exchange(c, app_key, code, code_verifier, redirect_uri));
}

int kvdbx_client_credentials(kvdbx_client *c, char *buf, uint64_t buf_size) {
  if (!c) return kNoClient;
  return kvdbx_result(c, kvdbx_op_credentials(c, buf, buf_size));
}

uint32_t kvdbx_client_credentials_serial(const kvdbx_client *c) {
  return c ? c->credentials_serial : 0;
}

int kvdbx_client_revoke(kvdbx_client *c) {
  if (!c) return kNoClient;
  return kvdbx_result(c, kvdbx_op_revoke(c));
}

int kvdbx_client_account(kvdbx_client *c, char *name_buf, uint64_t name_size, char *email_buf,
                         uint64_t email_size) {
  if (!c) return kNoClient;
  return kvdbx_result(c, kvdbx_op_account(c, name_buf, name_size, email_buf, email_size));
}

}  // extern "C"
