// The settings document: the credentials, app key, start folder and account id it holds loaded
// into the client, the replaced credentials kept out of later messages.
#include <cstdlib>
#include <cstring>

#include "kvdbx_errors.h"
#include "kvdbx_http.h"
#include "kvdbx_json.h"
#include "kvdbx_redact.h"
#include "kvdbx_settings.h"

using kvdbx::ReadDoc;

namespace {

struct SettingsField {
  const char *key;
  char *kvdbx_client::*slot;
  bool non_empty;
  bool secret;  // a credential: the replaced value is remembered, to be kept out of messages
};

constexpr SettingsField kSettingsFields[] = {
    {"access_token", &kvdbx_client::access_token, true, true},
    {"refresh_token", &kvdbx_client::refresh_token, false, true},
    {"app_key", &kvdbx_client::app_key, false, false},
    {"Path", &kvdbx_client::start_path, false, false},
    {"ID", &kvdbx_client::account_id, false, false},
};

// Why a settings object cannot be taken, or null. A text member holding a NUL would be stored
// cut short (a different token, a different folder), and a token too long for the
// authorization value would be sent cut short.
const char *settings_refusal(yyjson_val *root) {
  for (const SettingsField &f : kSettingsFields)
    if (kvdbx::str_holds_nul(kvdbx::member(root, f.key))) return "settings text holds a NUL";
  const char *token = kvdbx::member_str(root, "access_token");
  if (token && std::strlen(token) > kMaxTokenLength) return "access_token too long";
  return nullptr;
}

}  // namespace

int kvdbx_load_settings(kvdbx_client *c, const char *text, int require_token) {
  if (!text || !*text) {
    kvdbx_set_err(c, KVDBX_BAD_CONFIG, "empty settings");
    return -1;
  }
  ReadDoc doc = ReadDoc::parse(text);
  yyjson_val *root = doc.object();
  if (!root) {
    kvdbx_set_err(c, KVDBX_BAD_CONFIG, "settings not a JSON object");
    return -1;
  }
  if (const char *why = settings_refusal(root)) {
    kvdbx_set_err(c, KVDBX_BAD_CONFIG, "%s", why);
    return -1;
  }
  for (const SettingsField &f : kSettingsFields) {
    char *old = c->*f.slot;
    c->*f.slot = nullptr;
    if (f.secret)
      kvdbx_retire_secret(c, old);
    else
      std::free(old);
  }
  for (const SettingsField &f : kSettingsFields) {
    const char *value = kvdbx::member_str(root, f.key);
    if (value && (!f.non_empty || *value)) c->*f.slot = kvdbx_strdup(value);
  }
  // The lifetime that a stored document of kvdbx_client_credentials carries back.
  int64_t expires = -1;
  c->expires_in =
      kvdbx::as_int64(kvdbx::member(root, "expires_in"), &expires) && expires >= 0 ? expires : -1;
  if (require_token && (!c->access_token || !*c->access_token)) {
    kvdbx_set_err(c, KVDBX_BAD_CONFIG, "access_token required");
    return -1;
  }
  return 0;
}

const char *kvdbx_start_path(const kvdbx_client *c) { return c->start_path ? c->start_path : ""; }
