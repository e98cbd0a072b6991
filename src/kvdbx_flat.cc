// The exported flat API: every function one call on the default client, with the same results
// and texts as the client interface; and the two functions that read no client state.
#include "kvdbx.h"
#include "kvdbx_client_record.h"
#include "kvdbx_faces.h"

extern "C" {

// ---- Setters and accessors -----------------------------------------------------------------

int kvdbx_set_io(const kelvaron_io *io) { return kvdbx_client_set_io(&g_default_client, io); }
// A stored token is checked when kvdbx_exchange builds the header: one holding a line break ends
// the request with KVDBX_INVALID_ARG before anything is sent.
void kvdbx_set_token(const char *token) { kvdbx_client_set_token(&g_default_client, token); }
// A download renews a rejected token only when the client holds both values; with either one null
// the rejection stands as the result.
void kvdbx_set_refresh(const char *refresh_token, const char *app_key) {
  kvdbx_client_set_refresh(&g_default_client, refresh_token, app_key);
}

const char *kvdbx_last_error(void) { return kvdbx_client_last_error(&g_default_client); }
int kvdbx_last_code(void) { return kvdbx_client_last_code(&g_default_client); }
// kvdbx_exchange stores the status of a failed exchange too, so a status on record does not mean
// that a reply was accepted.
int kvdbx_last_http_code(void) { return kvdbx_client_last_http_code(&g_default_client); }
int kvdbx_retry_after_s(void) { return kvdbx_client_retry_after_s(&g_default_client); }
// kvdbx_set_err empties the summary, so it lasts only until the next outcome is recorded, a
// success included.
const char *kvdbx_last_error_summary(void) {
  return kvdbx_client_last_error_summary(&g_default_client);
}
int kvdbx_retry_after_given(void) { return kvdbx_client_retry_after_given(&g_default_client); }
// kvdbx_set_err derives the class from the code; kvdbx_record_exchange_failure then overwrites it
// with what the transport's tag said, so that order matters.
int kvdbx_failure_class(void) { return kvdbx_client_failure_class(&g_default_client); }

// Takes a code as recorded, not the negated form that operations return: a value below KVDBX_OK
// gives "unknown".
const char *kvdbx_strerror(int code) {
  // Checked before the cast, so only values within the enum's range reach the switch. A code added
  // after KVDBX_CONFLICT needs this bound moved as well.
  if (code < KVDBX_OK || code > KVDBX_CONFLICT) return "unknown";
  // Without a default label, a compiler that checks enum switches can report a code that has no
  // case.
  switch (static_cast<decltype(KVDBX_OK)>(code)) {
    case KVDBX_OK: return "ok";
    case KVDBX_AUTH: return "auth";
    case KVDBX_AUTH_EXPIRED: return "auth_expired";
    case KVDBX_NOT_FOUND: return "not_found";
    case KVDBX_RATE_LIMITED: return "rate_limited";
    case KVDBX_TRANSPORT: return "transport";
    case KVDBX_BAD_REQUEST: return "bad_request";
    case KVDBX_UNSUPPORTED: return "unsupported";
    case KVDBX_CANCELLED: return "cancelled";
    case KVDBX_PROTOCOL: return "protocol";
    case KVDBX_OOM: return "oom";
    case KVDBX_INVALID_ARG: return "invalid_arg";
    case KVDBX_BAD_CONFIG: return "bad_config";
    case KVDBX_CONFLICT: return "conflict";
  }
  return "unknown";
}

// The project's version, from the build (project(VERSION) in CMakeLists.txt).
const char *kvdbx_version(void) { return KVDBX_VERSION_TEXT; }

void kvdbx_cancel(void) { kvdbx_client_cancel(&g_default_client); }

// ---- Listing -------------------------------------------------------------------------------

int kvdbx_list(const char *path) { return kvdbx_client_list(&g_default_client, path); }
int kvdbx_list_next(void) { return kvdbx_client_list_next(&g_default_client); }
int kvdbx_has_more(void) { return kvdbx_client_has_more(&g_default_client); }
// Entry indexes start at 0: with 3 entries, kvdbx_entry_at finds 2 and gives null for 3.
int kvdbx_count(void) { return kvdbx_client_count(&g_default_client); }
const char *kvdbx_name(int index) { return kvdbx_client_name(&g_default_client, index); }
int kvdbx_is_folder(int index) { return kvdbx_client_is_folder(&g_default_client, index); }
int64_t kvdbx_size(int index) { return kvdbx_client_size(&g_default_client, index); }
const char *kvdbx_id(int index) { return kvdbx_client_id(&g_default_client, index); }
const char *kvdbx_path_display(int index) {
  return kvdbx_client_path_display(&g_default_client, index);
}
const char *kvdbx_result_json(void) { return kvdbx_client_result_json(&g_default_client); }

// ---- Stat and link -------------------------------------------------------------------------

int kvdbx_stat(const char *path, int64_t *size_out, int *is_folder_out, char *id_out,
               uint64_t id_out_size, char *path_display_out, uint64_t path_display_out_size) {
  // Each buffer is followed by its own size; both pairs have the same types, so swapping them
  // would still compile.
  return kvdbx_client_stat(&g_default_client, path, size_out, is_folder_out, id_out, id_out_size,
                           path_display_out, path_display_out_size);
}

int kvdbx_locator(const char *path, char *buf, uint64_t buf_size) {
  return kvdbx_client_locator(&g_default_client, path, buf, buf_size);
}

}  // extern "C"
