// The storage-backend table: open, list, stat, locator and close over the shared client state,
// with the host's list-request and entry records.
#include <cstring>

#include "kvdbx_backend.h"
#include "kvdbx_internal.h"
#include "kvdbx_json.h"
#include "kvdbx_json_text.h"

namespace {

using kvdbx::OwnedEntry;

constexpr size_t kNameBuffer = 512;
constexpr size_t kLocatorBuffer = 1024;
constexpr size_t kIdBuffer = 256;

// ---- Results ----------------------------------------------------------------------------------

// The backend status of a failed operation, by recorded code: one column per kind of operation.
// Stat reports a failed authentication as a plain failure; list and locator report it apart.
enum Column { kListOrLink, kStat };

constexpr int32_t status_for(Column column, int code) {
  switch (code) {
    case KVDBX_NOT_FOUND: return KVDBX_BE_NOT_FOUND;
    case KVDBX_AUTH:
    case KVDBX_AUTH_EXPIRED: return column == kStat ? KVDBX_BE_FAILED : KVDBX_BE_AUTH;
    case KVDBX_UNSUPPORTED: return column == kStat ? KVDBX_BE_UNSUPPORTED : KVDBX_BE_FAILED;
    default: return KVDBX_BE_FAILED;
  }
}

// The status of an operation's outcome. A path that could not be normalized is recorded as
// running out of memory (list reports it as its own status, recording nothing).
int32_t result(Column column, int op_rc) {
  if (op_rc == 0) return KVDBX_BE_OK;
  if (op_rc == kOpNoPath) kvdbx_set_err(KVDBX_OOM, "oom");
  return status_for(column, kvdbx_failure_code());
}

// ---- Open and list ----------------------------------------------------------------------------

int32_t backend_open(void *, const char *settings_json) {
  return kvdbx_load_settings(settings_json ? settings_json : "{}", 1) == 0
             ? KVDBX_BE_OK
             : KVDBX_BE_BAD_SETTINGS;
}

// The cursor handed out by the last successful list, held aside while a call runs: the host
// may pass it back as cursor_in, and after a failed call it stays valid so that the host can
// retry the same page. The call hands it back to the state unless it succeeded.
class HandedOutCursor {
 public:
  HandedOutCursor() : text_(g_state.backend_cursor) { g_state.backend_cursor = nullptr; }
  HandedOutCursor(const HandedOutCursor &) = delete;
  HandedOutCursor &operator=(const HandedOutCursor &) = delete;
  ~HandedOutCursor() {
    if (replaced_) {
      std::free(text_);
    } else {
      kvdbx_backend_forget_cursor();
      g_state.backend_cursor = text_;
    }
  }
  // The call succeeded: the state now holds the next cursor (or none).
  void replaced() { replaced_ = true; }

 private:
  char *text_;
  bool replaced_ = false;
};

void write_record(const kvdbx_entry &e, kvdbx_backend_entry *out) {
  std::memset(out, 0, sizeof *out);
  out->struct_size = KVDBX_BACKEND_ENTRY_SIZE;
  out->flags = KVDBX_BACKEND_FLAGS | (e.id ? KVDBX_BACKEND_FLAG_HAS_ID : 0u);
  out->name = e.name;
  out->locator = e.locator;
  out->is_folder = e.is_folder;
  out->size = e.size;
  out->reserved_a = -1;
  out->id = e.id;
  out->locator_copy = e.locator;
}

int32_t backend_list(void *, const char *path, kvdbx_backend_list_req *req) {
  if (!req || req->capacity == 0 || !req->entry_array) return KVDBX_BE_BAD_ARG;
  HandedOutCursor previous;
  const char *cursor = req->cursor_in && *req->cursor_in ? req->cursor_in : nullptr;
  int limit = static_cast<int32_t>(static_cast<uint32_t>(req->capacity & 0xffffffffu));
  int rc = cursor ? kvdbx_op_list_continue(cursor, 0) : kvdbx_op_list_first(path, limit);
  if (rc == kOpNoPath) return KVDBX_BE_OOM;
  if (rc != 0) return result(kListOrLink, rc);

  req->count_out = 0;
  uint64_t written = 0;
  for (int32_t j = 0; j < g_state.entry_count && static_cast<uint64_t>(j) < req->capacity; j++) {
    if (req->cancel_flag && *req->cancel_flag) {
      kvdbx_set_err(KVDBX_CANCELLED, "cancelled");
      return KVDBX_BE_CANCELLED;
    }
    write_record(g_state.entries[j], &req->entry_array[j]);
    written++;
  }
  req->count_out = written;

  char *next = nullptr;
  if (g_state.has_more && g_state.cursor) {
    next = kvdbx_strdup(g_state.cursor);
    if (!next) {
      // The records stand, but the host cannot go on to the next page.
      kvdbx_set_err(KVDBX_OOM, "oom");
      return KVDBX_BE_FAILED;
    }
  }
  g_state.backend_cursor = next;
  previous.replaced();
  req->has_more_out = next ? 1 : 0;
  req->next_cursor_out = next;
  return KVDBX_BE_OK;
}

// ---- Stat ---------------------------------------------------------------------------------------

int32_t backend_stat(void *, const char *path, kvdbx_backend_entry *out) {
  static char name_buf[kNameBuffer];
  static char path_buf[kLocatorBuffer];
  static char id_buf[kIdBuffer];
  if (!out) return KVDBX_BE_BAD_ARG;
  OwnedEntry e;
  if (int rc = kvdbx_op_stat(path, e.get())) return result(kStat, rc);

  // Everything is read before the static buffers are written: the path may be a text of an
  // earlier stat record, that is, lie in one of them.
  const bool has_id = e->id && *e->id;
  const char *locator = has_id ? e->locator : path;
  const char *name = kvdbx_last_segment_of(e->path_display && *e->path_display ? e->path_display
                                                                               : path);
  // A locator or id cut short would name another item, or none.
  if (std::strlen(locator) >= kLocatorBuffer || (has_id && std::strlen(e->id) >= kIdBuffer)) {
    kvdbx_set_err(has_id ? KVDBX_PROTOCOL : KVDBX_INVALID_ARG, "%s too long for the stat record",
                  has_id ? "id" : "path");
    return KVDBX_BE_FAILED;
  }
  char name_copy[kNameBuffer];
  char locator_copy[kLocatorBuffer];
  kvdbx::copy_cut(name_copy, sizeof name_copy, name);
  std::memcpy(locator_copy, locator, std::strlen(locator) + 1);
  std::memcpy(name_buf, name_copy, sizeof name_copy);
  std::memcpy(path_buf, locator_copy, sizeof locator_copy);

  std::memset(out, 0, sizeof *out);
  out->struct_size = KVDBX_BACKEND_ENTRY_SIZE;
  out->flags = KVDBX_BACKEND_FLAGS;
  out->name = name_buf;
  out->locator = path_buf;
  out->locator_copy = path_buf;
  out->is_folder = e->is_folder;
  out->size = e->size;
  out->reserved_a = -1;
  if (has_id) {
    std::memcpy(id_buf, e->id, std::strlen(e->id) + 1);
    out->id = id_buf;
    out->flags |= KVDBX_BACKEND_FLAG_HAS_ID;
  }
  return KVDBX_BE_OK;
}

// ---- Locator and close ------------------------------------------------------------------------

int32_t backend_locator(void *, const char *path, char *buf, uint64_t buf_size) {
  return result(kListOrLink, kvdbx_op_link(path, buf, buf_size));
}

void backend_close(void *) { kvdbx_clear_entries(); }

constexpr kvdbx_backend_table g_backend = {
    sizeof(kvdbx_backend_table), "dropbox", 11, 0, backend_open, backend_list,
    backend_stat,                backend_locator, backend_close,
};

}  // namespace

void kvdbx_backend_forget_cursor() {
  std::free(g_state.backend_cursor);
  g_state.backend_cursor = nullptr;
}

extern "C" const kvdbx_backend_table *kvdbx_backend(void) { return &g_backend; }
