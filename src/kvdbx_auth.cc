// Logins: the authorize URL of a login with PKCE, the exchange of its code (its reply taken by
// the token requests, kvdbx_token.cc), the credentials handed back to the host as a settings
// document, revocation, and the account's name and e-mail address.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "kvdbx_errors.h"
#include "kvdbx_faces.h"
#include "kvdbx_http.h"
#include "kvdbx_json.h"
#include "kvdbx_json_text.h"
#include "kvdbx_pkce.h"
#include "kvdbx_redact.h"
#include "kvdbx_requests.h"
#include "kvdbx_token.h"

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
  yyjson_val *root = doc.object();
  if (!root) {
    kvdbx_set_err(c, KVDBX_PROTOCOL, "account reply not an object");
    return -KVDBX_PROTOCOL;
  }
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
