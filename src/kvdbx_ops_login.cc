// The operations of a login with PKCE: which arguments a login takes, the authorize URL, and the
// exchange's form, posted to the token endpoint (kvdbx_token_request takes its reply).
#include "kvdbx_ops_login.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kvdbx_errors.h"
#include "kvdbx_http.h"
#include "kvdbx_json.h"
#include "kvdbx_pkce.h"
#include "kvdbx_token.h"

using kvdbx::OwnedText;
using kvdbx::SecretText;
using kvdbx::free_secret;

namespace {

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

}  // namespace

int kvdbx_op_auth_url(kvdbx_client *c, const char *app_key, const char *code_verifier,
                      const char *redirect_uri, char *buf, uint64_t buf_size) {
  if (const char *why = login_refusal(app_key, code_verifier, redirect_uri)) {
    blank(buf, buf_size);
    kvdbx_set_err(c, KVDBX_INVALID_ARG, "%s", why);
    return -1;
  }
  size_t needed = 0;
  const size_t size = buf_size > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(buf_size);
  switch (kvdbx_pkce_authorize_url(app_key, code_verifier, redirect_uri, buf, size, &needed)) {
    case PkceUrlResult::kOk: return 0;
    case PkceUrlResult::kTooSmall:
      kvdbx_set_err(c, KVDBX_INVALID_ARG, "buffer too small: the authorize URL needs %zu bytes",
                    needed);
      return -1;
    case PkceUrlResult::kInvalidArg: break;
  }
  kvdbx_set_err(c, KVDBX_INVALID_ARG, "login arguments refused");
  return -1;
}

int kvdbx_op_login_exchange(kvdbx_client *c, const char *app_key, const char *code,
                            const char *code_verifier, const char *redirect_uri) {
  const char *why = login_refusal(app_key, code_verifier, redirect_uri);
  if (!why && (!code || !*code)) why = "no code";
  if (why) {
    kvdbx_set_err(c, KVDBX_INVALID_ARG, "%s", why);
    return -1;
  }
  char *form = kvdbx_strdup("grant_type=authorization_code");
  bool ok = form && add_field(form, "code", code) && add_field(form, "client_id", app_key) &&
            add_field(form, "code_verifier", code_verifier);
  if (ok && redirect_uri) ok = add_field(form, "redirect_uri", redirect_uri);
  SecretText body(form);
  if (!ok) {
    kvdbx_set_err(c, KVDBX_OOM, "oom");
    return -1;
  }
  return kvdbx_token_request(c, body.get(), TokenGrant::kLogin, app_key) == 0 ? 0 : -1;
}
