// The exported flat API: transport and credential setters, last-error accessors, listing,
// index accessors, stat and link.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "kvdbx_internal.h"
#include "kvdbx_json.h"

namespace {

constexpr char kEmpty[] = "";

// The flat API's result for an operation's outcome: 0, or the negated code of the failure.
// A path that could not be normalized is reported here, as running out of memory.
int result(int op_rc) {
  if (op_rc == 0) return 0;
  if (op_rc == kOpNoPath) kvdbx_set_err(KVDBX_OOM, "oom");
  return -kvdbx_failure_code();
}

const kvdbx_entry *entry_at(int index) {
  if (index < 0 || index >= g_state.entry_count) return nullptr;
  return &g_state.entries[index];
}

// Copies a text into a caller's buffer as snprintf("%s") does: cut to fit, always terminated.
void copy_out(char *buf, uint64_t size, const char *text) {
  if (buf && size) std::snprintf(buf, static_cast<size_t>(size), "%s", text ? text : "");
}

}  // namespace

// ---- Setters and accessors -----------------------------------------------------------------

extern "C" {

int kvdbx_set_io(const kelvaron_io *io) {
  if (!io) {
    g_state.io = kelvaron_io{};
    g_state.io_installed = 0;
    return 0;
  }
  g_state.io = *io;
  g_state.io_installed = 1;
  return 1;
}

void kvdbx_set_token(const char *token) {
  std::free(g_state.access_token);
  g_state.access_token = kvdbx_strdup(token);
}

void kvdbx_set_refresh(const char *refresh_token, const char *app_key) {
  std::free(g_state.refresh_token);
  std::free(g_state.app_key);
  g_state.refresh_token = kvdbx_strdup(refresh_token);
  g_state.app_key = kvdbx_strdup(app_key);
}

const char *kvdbx_last_error(void) { return g_state.last_message; }
int kvdbx_last_code(void) { return g_state.last_code; }
int kvdbx_last_http_code(void) { return g_state.last_http_status; }
int kvdbx_retry_after_s(void) { return g_state.retry_after_s; }
const char *kvdbx_last_error_summary(void) { return g_state.last_summary; }

const char *kvdbx_strerror(int code) {
  if (code < KVDBX_OK || code > KVDBX_BAD_CONFIG) return "unknown";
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
  }
  return "unknown";
}

// The project's version, from the build (project(VERSION) in CMakeLists.txt).
const char *kvdbx_version(void) { return KVDBX_VERSION_TEXT; }

// Safe in a signal handler, as its documentation says, only while the flag is lock-free.
static_assert(std::atomic<int32_t>::is_always_lock_free);
void kvdbx_cancel(void) { g_state.cancel_requested.store(1); }

// ---- Listing -------------------------------------------------------------------------------

int kvdbx_list(const char *path) { return result(kvdbx_op_listing_begin(path)); }

int kvdbx_list_next(void) {
  int rc = kvdbx_op_list_next();
  if (rc == 1) return 0;  // nothing to continue
  if (rc != 0) return result(rc);
  return g_state.has_more ? 1 : 0;
}

int kvdbx_has_more(void) { return g_state.has_more && g_state.cursor && *g_state.cursor ? 1 : 0; }

int kvdbx_count(void) { return g_state.entry_count; }

const char *kvdbx_name(int index) {
  const kvdbx_entry *e = entry_at(index);
  return e && e->name ? e->name : kEmpty;
}

int kvdbx_is_folder(int index) {
  const kvdbx_entry *e = entry_at(index);
  return e ? e->is_folder : 0;
}

int64_t kvdbx_size(int index) {
  const kvdbx_entry *e = entry_at(index);
  return e ? e->size : -1;
}

const char *kvdbx_id(int index) {
  const kvdbx_entry *e = entry_at(index);
  return e && e->id ? e->id : kEmpty;
}

const char *kvdbx_path_display(int index) {
  const kvdbx_entry *e = entry_at(index);
  return e && e->path_display ? e->path_display : kEmpty;
}

// ---- Stat and link -------------------------------------------------------------------------

int kvdbx_stat(const char *path, int64_t *size_out, int *is_folder_out, char *id_out,
               uint64_t id_out_size, char *path_display_out, uint64_t path_display_out_size) {
  kvdbx::OwnedEntry e;
  if (int rc = result(kvdbx_op_stat(path, e.get()))) return rc;
  if (size_out) *size_out = e->size;
  if (is_folder_out) *is_folder_out = e->is_folder;
  copy_out(id_out, id_out_size, e->id);
  copy_out(path_display_out, path_display_out_size, e->path_display);
  return 0;
}

int kvdbx_locator(const char *path, char *buf, uint64_t buf_size) {
  return result(kvdbx_op_link(path, buf, buf_size));
}

}  // extern "C"
