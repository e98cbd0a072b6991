// Internal declarations shared by the library's source units. Nothing here is exported.
#ifndef KVDBX_INTERNAL_H
#define KVDBX_INTERNAL_H

#include <cstdint>
#include <cstdlib>

#include "kvdbx.h"

// One decoded file or folder. Owns its four texts; absent texts are null.
struct kvdbx_entry {
  char *name;
  char *locator;
  char *path_display;
  char *id;
  int32_t is_folder;
  int64_t size;
  int64_t reserved;
};

// The one process-wide client state, zero-initialised at load.
struct kvdbx_state {
  kelvaron_io io;
  int32_t io_installed;
  char *access_token;
  char *refresh_token;
  char *app_key;
  char *start_path;
  char *account_id;
  kvdbx_entry *entries;
  int32_t entry_count;
  int32_t entry_capacity;
  char *cursor;
  int32_t has_more;
  int32_t cancel_requested;
  int32_t last_code;
  int32_t last_http_status;
  int32_t retry_after_s;
  char last_message[512];
  char *items_json;
  char *backend_cursor;
  // The items document is written when first asked for: items_ready is 1 after a successful
  // page decode, and the document then lists the first items_count entries of the table.
  int32_t items_count;
  int32_t items_ready;
  // The "error_summary" of the service reply whose status was mapped to the last recorded
  // error; emptied by every recorded error, kept only by the status mapping, never a text that
  // may hold a credential.
  char last_summary[256];
};

extern kvdbx_state g_state;

// Error recording and memory helpers.
void kvdbx_set_err(int code, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
char *kvdbx_strdup(const char *text);
void kvdbx_clear_entries();
void kvdbx_free_entry(kvdbx_entry *entry);

// Transport and authorized requests.
int kvdbx_ensure_io();
char *pct_encode(const char *text);
char *kvdbx_auth_url(const char *path);
int kvdbx_http_post_json(const char *path, const char *body, char **reply, int64_t *status);
int kvdbx_http_post_form(const char *url, const char *body, char **reply, int64_t *status);

// Credentials and settings.
int kvdbx_load_settings(const char *text, int require_token);

// Status mapping, refresh and retry.
int kvdbx_map_http(int64_t status, const char *reply);
int kvdbx_try_refresh();
int rpc_with_refresh(const char *path, const char *body, char **reply, int64_t *status);

// Service requests.
int kvdbx_rpc_list_folder(const char *path, const char *cursor, int limit, char **reply,
                          int64_t *status);
int kvdbx_rpc_get_metadata(const char *path, char **reply, int64_t *status);
int kvdbx_rpc_get_temp_link(const char *path, char **reply, int64_t *status);
int kvdbx_rpc_get_current_account(char **reply, int64_t *status);

// Decoding.
struct yyjson_val;
char *kvdbx_normalize_api_path(const char *path);
char *kvdbx_last_segment(const char *path);
int fill_from_meta(yyjson_val *value, kvdbx_entry *entry);
int kvdbx_parse_metadata(const char *text, kvdbx_entry *entry);
int kvdbx_parse_list_result(const char *text, int append);
// The items document of the table, or null when it cannot be written for want of memory.
const char *kvdbx_items_document();

// The service's origin; the token endpoint is on the same origin.
inline constexpr const char kApiOrigin[] = "https://api.dropboxapi.com";
inline constexpr const char kTokenUrl[] = "https://api.dropboxapi.com/oauth2/token";

#endif  // KVDBX_INTERNAL_H
