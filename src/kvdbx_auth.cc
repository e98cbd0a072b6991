// Logins: the authorize URL of a login with PKCE, the exchange of its code, the token endpoint's
// replies (shared with the refresh), the credentials handed back to the host as a settings
// document, revocation, and the account's name and e-mail address.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "kvdbx_internal.h"
#include "kvdbx_json.h"
#include "kvdbx_json_text.h"
#include "kvdbx_pkce.h"

using kvdbx::OwnedText;
using kvdbx::ReadDoc;
using kvdbx::SecretText;
using kvdbx::free_secret;

namespace {

int failed(const kvdbx_client *c) { return -kvdbx_failure_code(c); }

// Writes "" into a caller's buffer that has room for it.
void blank(char *buf, uint64_t size) {
  if (buf && size) buf[0] = '\0';
}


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

// Appends "&name=" and the percent-encoded value to a form; false when memory runs out.
bool add_field(char *&form, const char *name, const char *value) {
  OwnedText encoded(pct_encode(value));
  if (!encoded) return false;
  const size_t have = std::strlen(form);
  const size_t more = std::strlen(name) + std::strlen(encoded.get()) + 2;
  char *grown = static_cast<char *>(std::malloc(have + more + 1));
  if (grown) std::snprintf(grown, have + more + 1, "%s&%s=%s", form, name, encoded.get());
  std::memset(encoded.get(), 0, std::strlen(encoded.get()));
  free_secret(form);
  form = grown;
  return grown != nullptr;
}

// Why a login's arguments are refused, or null when they are usable.
const char *login_refusal(const char *app_key, const char *code_verifier,
                          const char *redirect_uri) {
  if (!app_key || !*app_key) return "no app_key";
  const size_t length = code_verifier ? strnlen(code_verifier, kPkceVerifierMax + 1) : 0;
  if (!kvdbx_pkce_verifier_valid(std::string_view(code_verifier ? code_verifier : "", length)))
    return "code_verifier must be 43 to 128 of the characters A-Z a-z 0-9 - . _ ~";
  if (redirect_uri && !*redirect_uri) return "empty redirect_uri";
  return nullptr;
}

// Copies an account's text into a caller's buffer; false when it does not fit.
bool copy_account_text(char *buf, uint64_t size, const char *text) {
  const size_t n = std::strlen(text);
  if (size == 0) return true;  // not asked for
  if (!buf || n >= size) return false;
  std::memcpy(buf, text, n + 1);
  return true;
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
  if (const char *why = login_refusal(app_key, code_verifier, redirect_uri)) {
    blank(buf, buf_size);
    kvdbx_set_err(c, KVDBX_INVALID_ARG, "%s", why);
    return -KVDBX_INVALID_ARG;
  }
  size_t needed = 0;
  const size_t size = buf_size > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(buf_size);
  switch (kvdbx_pkce_authorize_url(app_key, code_verifier, redirect_uri, buf, size, &needed)) {
    case PkceUrlResult::kOk: return 0;
    case PkceUrlResult::kTooSmall:
      kvdbx_set_err(c, KVDBX_INVALID_ARG, "buffer too small: the authorize URL needs %zu bytes",
                    needed);
      return -KVDBX_INVALID_ARG;
    case PkceUrlResult::kInvalidArg: break;
  }
  kvdbx_set_err(c, KVDBX_INVALID_ARG, "login arguments refused");
  return -KVDBX_INVALID_ARG;
}

int kvdbx_client_auth_exchange(kvdbx_client *c, const char *app_key, const char *code,
                               const char *code_verifier, const char *redirect_uri) {
  if (!c) return kNoClient;
  const char *why = login_refusal(app_key, code_verifier, redirect_uri);
  if (!why && (!code || !*code)) why = "no code";
  if (why) {
    kvdbx_set_err(c, KVDBX_INVALID_ARG, "%s", why);
    return -KVDBX_INVALID_ARG;
  }
  char *form = kvdbx_strdup("grant_type=authorization_code");
  bool ok = form && add_field(form, "code", code) && add_field(form, "client_id", app_key) &&
            add_field(form, "code_verifier", code_verifier);
  if (ok && redirect_uri) ok = add_field(form, "redirect_uri", redirect_uri);
  SecretText body(form);
  if (!ok) {
    kvdbx_set_err(c, KVDBX_OOM, "oom");
    return -KVDBX_OOM;
  }
  return kvdbx_token_request(c, body.get(), TokenGrant::kLogin, app_key) == 0 ? 0 : failed(c);
}

int kvdbx_client_credentials(kvdbx_client *c, char *buf, uint64_t buf_size) {
  if (!c) return kNoClient;
  blank(buf, buf_size);
  struct Member {
    const char *key;
    const char *value;
  };
  const Member members[] = {
      {"access_token", c->access_token && *c->access_token ? c->access_token : nullptr},
      {"refresh_token", c->refresh_token},
      {"app_key", c->app_key},
  };
  char expires[24] = "";
  if (c->expires_in >= 0) expires[kvdbx::format_int(c->expires_in, expires)] = '\0';
  // The document's length: braces, members, commas and the NUL.
  size_t need = 3;
  size_t count = 0;
  for (const Member &m : members) {
    if (!m.value) continue;
    const size_t quoted = kvdbx::quoted_len(m.value);
    if (quoted == kvdbx::kInvalidText) {
      kvdbx_set_err(c, KVDBX_BAD_CONFIG, "%s not valid UTF-8", m.key);
      return -KVDBX_BAD_CONFIG;
    }
    need += std::strlen(m.key) + 3 + quoted + (count++ ? 1 : 0);
  }
  if (*expires) need += sizeof "\"expires_in\":" - 1 + std::strlen(expires) + (count ? 1 : 0);
  if (!buf || buf_size < need) {
    kvdbx_set_err(c, KVDBX_INVALID_ARG, "buffer too small: the credentials need %zu bytes", need);
    return -KVDBX_INVALID_ARG;
  }
  char *w = buf;
  *w++ = '{';
  bool first = true;
  for (const Member &m : members) {
    if (!m.value) continue;
    if (!first) *w++ = ',';
    first = false;
    w = kvdbx::write_quoted(w, m.key);
    *w++ = ':';
    w = kvdbx::write_quoted(w, m.value);
  }
  if (*expires) {
    w += std::snprintf(w, need - static_cast<size_t>(w - buf), "%s\"expires_in\":%s",
                       first ? "" : ",", expires);
  }
  *w++ = '}';
  *w = '\0';
  return 0;
}

uint32_t kvdbx_client_credentials_serial(const kvdbx_client *c) {
  return c ? c->credentials_serial : 0;
}

int kvdbx_client_revoke(kvdbx_client *c) {
  if (!c) return kNoClient;
  if (!c->access_token || !*c->access_token) {
    kvdbx_set_err(c, KVDBX_AUTH, "no access_token");
    return -KVDBX_AUTH;
  }
  OwnedText reply;
  int64_t status = 0;
  if (rpc_with_refresh(c, "/2/auth/token/revoke", "null", reply.out(), &status) != 0)
    return failed(c);
  // The service has disabled the access token and the refresh token with it: keeping them
  // would only send dead credentials.
  char *access = c->access_token;
  char *refresh = c->refresh_token;
  c->access_token = c->refresh_token = nullptr;
  kvdbx_retire_secret(c, access);
  kvdbx_retire_secret(c, refresh);
  c->expires_in = -1;
  c->credentials_serial++;
  return 0;
}

int kvdbx_client_account(kvdbx_client *c, char *name_buf, uint64_t name_size, char *email_buf,
                         uint64_t email_size) {
  if (!c) return kNoClient;
  blank(name_buf, name_size);
  blank(email_buf, email_size);
  OwnedText reply;
  int64_t status = 0;
  if (kvdbx_rpc_get_current_account(c, reply.out(), &status) != 0) return failed(c);
  ReadDoc doc = ReadDoc::parse(reply.get());
  yyjson_val *root = doc.object_or_record(c, KVDBX_PROTOCOL, "account reply not an object");
  if (!root) return -KVDBX_PROTOCOL;
  yyjson_val *name = kvdbx::member(kvdbx::member(root, "name"), "display_name");
  yyjson_val *email = kvdbx::member(root, "email");
  if (kvdbx::str_holds_nul(name) || kvdbx::str_holds_nul(email)) {
    kvdbx_set_err(c, KVDBX_PROTOCOL, "account reply holds a NUL");
    return -KVDBX_PROTOCOL;
  }
  const char *name_text = yyjson_is_str(name) ? yyjson_get_str(name) : "";
  const char *email_text = yyjson_is_str(email) ? yyjson_get_str(email) : "";
  if (!copy_account_text(name_buf, name_size, name_text) ||
      !copy_account_text(email_buf, email_size, email_text)) {
    blank(name_buf, name_size);
    blank(email_buf, email_size);
    kvdbx_set_err(c, KVDBX_INVALID_ARG, "buffer too small for the account's name or e-mail");
    return -KVDBX_INVALID_ARG;
  }
  return 0;
}

}  // extern "C"
