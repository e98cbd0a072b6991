// The operations of the account and its credentials: the current account's reply decoded into
// its name and e-mail address, the revocation and what it lets go of, the credentials written
// as a settings document, and the setters with the rule that a client without tokens forgets
// the credentials it remembers.
#include "kvdbx_ops_account.h"

#include <cstdio>
#include <cstring>

#include "kvdbx_errors.h"
#include "kvdbx_json.h"
#include "kvdbx_json_text.h"
#include "kvdbx_redact.h"
#include "kvdbx_requests.h"

using kvdbx::OwnedText;
using kvdbx::ReadDoc;

namespace {

// Writes "" into a caller's buffer that has room for it.
void blank(char *buf, uint64_t size) {
  if (buf && size) buf[0] = '\0';
}

// Copies an account's text into a caller's buffer; false when it does not fit.
bool copy_account_text(char *buf, uint64_t size, const char *text) {
  const size_t n = std::strlen(text);
  if (size == 0) return true;  // not asked for
  if (!buf || n >= size) return false;
  std::memcpy(buf, text, n + 1);
  return true;
}

// A host that clears both tokens lets go of the account: no request of the client can carry
// a credential any more, and the remembered ones are released with it (a host that unloads the
// library after clearing them leaves nothing behind).
void forget_if_no_credentials(kvdbx_client *c) {
  if ((c->access_token && *c->access_token) || (c->refresh_token && *c->refresh_token)) return;
  kvdbx_forget_former_secrets(c);
}

}  // namespace

int kvdbx_op_account(kvdbx_client *c, char *name_buf, uint64_t name_size, char *email_buf,
                     uint64_t email_size) {
  blank(name_buf, name_size);
  blank(email_buf, email_size);
  OwnedText reply;
  int64_t status = 0;
  if (kvdbx_rpc_get_current_account(c, reply.out(), &status) != 0) return -1;
  ReadDoc doc = ReadDoc::parse(reply.get());
  yyjson_val *root = doc.object();
  if (!root) {
    kvdbx_set_err(c, KVDBX_PROTOCOL, "account reply not an object");
    return -1;
  }
  yyjson_val *name = kvdbx::member(kvdbx::member(root, "name"), "display_name");
  yyjson_val *email = kvdbx::member(root, "email");
  if (kvdbx::str_holds_nul(name) || kvdbx::str_holds_nul(email)) {
    kvdbx_set_err(c, KVDBX_PROTOCOL, "account reply holds a NUL");
    return -1;
  }
  const char *name_text = yyjson_is_str(name) ? yyjson_get_str(name) : "";
  const char *email_text = yyjson_is_str(email) ? yyjson_get_str(email) : "";
  if (!copy_account_text(name_buf, name_size, name_text) ||
      !copy_account_text(email_buf, email_size, email_text)) {
    blank(name_buf, name_size);
    blank(email_buf, email_size);
    kvdbx_set_err(c, KVDBX_INVALID_ARG, "buffer too small for the account's name or e-mail");
    return -1;
  }
  return 0;
}

int kvdbx_op_revoke(kvdbx_client *c) {
  if (!c->access_token || !*c->access_token) {
    kvdbx_set_err(c, KVDBX_AUTH, "no access_token");
    return -1;
  }
  OwnedText reply;
  int64_t status = 0;
  if (rpc_with_refresh(c, "/2/auth/token/revoke", "null", reply.out(), &status) != 0) return -1;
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

int kvdbx_op_credentials(kvdbx_client *c, char *buf, uint64_t buf_size) {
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
      return -1;
    }
    need += std::strlen(m.key) + 3 + quoted + (count++ ? 1 : 0);
  }
  if (*expires) need += sizeof "\"expires_in\":" - 1 + std::strlen(expires) + (count ? 1 : 0);
  if (!buf || buf_size < need) {
    kvdbx_set_err(c, KVDBX_INVALID_ARG, "buffer too small: the credentials need %zu bytes", need);
    return -1;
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

void kvdbx_op_set_token(kvdbx_client *c, const char *token) {
  char *replaced = c->access_token;
  c->access_token = kvdbx_strdup(token);
  kvdbx_retire_secret(c, replaced);
  forget_if_no_credentials(c);
}

void kvdbx_op_set_refresh(kvdbx_client *c, const char *refresh_token, const char *app_key) {
  char *replaced = c->refresh_token;
  std::free(c->app_key);
  c->refresh_token = kvdbx_strdup(refresh_token);
  c->app_key = kvdbx_strdup(app_key);
  kvdbx_retire_secret(c, replaced);
  forget_if_no_credentials(c);
}
