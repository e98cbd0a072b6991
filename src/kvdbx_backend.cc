// The storage-backend table: open, list, stat, locator and close over the shared client state,
// with the host's list-request and entry records.
#include <cstdio>
#include <cstring>

#include "kvdbx_backend.h"
#include "kvdbx_internal.h"
#include "kvdbx_json.h"

using kvdbx::OwnedText;

namespace {

// Backend status for a failed request of the list operation.
int32_t list_status(int code) {
  if (code == KVDBX_NOT_FOUND) return KVDBX_BE_NOT_FOUND;
  if (code == KVDBX_AUTH || code == KVDBX_AUTH_EXPIRED) return KVDBX_BE_AUTH;
  return KVDBX_BE_FAILED;
}

int32_t backend_open(void *, const char *settings_json) {
  return kvdbx_load_settings(settings_json ? settings_json : "{}", 1) == 0
             ? KVDBX_BE_OK
             : KVDBX_BE_BAD_SETTINGS;
}

// Once a page reached the decoder, the previous backend cursor is gone: a failing call must not
// leave the host holding it.
int32_t list_failed_after_decode(kvdbx_backend_list_req *req, int32_t status) {
  req->has_more_out = 0;
  req->next_cursor_out = nullptr;
  return status;
}

int32_t backend_list(void *, const char *path, kvdbx_backend_list_req *req) {
  if (!req || req->capacity == 0 || !req->entry_array) return KVDBX_BE_BAD_ARG;
  OwnedText norm(kvdbx_normalize_api_path(path));
  if (!norm) return KVDBX_BE_OOM;
  const char *cursor = req->cursor_in && *req->cursor_in ? req->cursor_in : nullptr;
  int limit = static_cast<int32_t>(static_cast<uint32_t>(req->capacity & 0xffffffffu));
  OwnedText reply;
  int64_t status = 0;
  // The request body is written (and the host's cursor copied into it) before the decoder
  // releases any cursor text.
  int rc = kvdbx_rpc_list_folder(norm.get(), cursor, limit, reply.out(), &status);
  norm.reset();
  if (rc != 0) return list_status(g_state.last_code);
  rc = kvdbx_parse_list_result(reply.get(), 0);
  reply.reset();
  if (rc != 0) return list_failed_after_decode(req, KVDBX_BE_FAILED);

  req->count_out = 0;
  uint64_t written = 0;
  for (int32_t j = 0; j < g_state.entry_count && static_cast<uint64_t>(j) < req->capacity; j++) {
    if (req->cancel_flag && *req->cancel_flag) {
      kvdbx_set_err(KVDBX_CANCELLED, "cancelled");
      return list_failed_after_decode(req, KVDBX_BE_CANCELLED);
    }
    const kvdbx_entry &e = g_state.entries[j];
    kvdbx_backend_entry &out = req->entry_array[j];
    std::memset(&out, 0, sizeof out);
    out.struct_size = KVDBX_BACKEND_ENTRY_SIZE;
    out.flags = KVDBX_BACKEND_FLAGS | (e.id ? KVDBX_BACKEND_FLAG_HAS_ID : 0u);
    out.name = e.name;
    out.locator = e.locator;
    out.is_folder = e.is_folder;
    out.size = e.size;
    out.reserved_a = -1;
    out.id = e.id;
    out.locator_copy = e.locator;
    written++;
  }
  req->count_out = written;

  std::free(g_state.backend_cursor);
  g_state.backend_cursor = nullptr;
  if (g_state.has_more && g_state.cursor) {
    g_state.backend_cursor = kvdbx_strdup(g_state.cursor);
    if (!g_state.backend_cursor) {
      // The records stand, but the host cannot go on to the next page.
      kvdbx_set_err(KVDBX_OOM, "oom");
      return list_failed_after_decode(req, KVDBX_BE_FAILED);
    }
    req->has_more_out = 1;
    req->next_cursor_out = g_state.backend_cursor;
  } else {
    req->has_more_out = 0;
    req->next_cursor_out = nullptr;
  }
  return KVDBX_BE_OK;
}

int32_t backend_stat(void *, const char *path, kvdbx_backend_entry *out) {
  static char name_buf[512];
  static char path_buf[1024];
  static char id_buf[256];
  if (!out) return KVDBX_BE_BAD_ARG;
  int64_t size = -1;
  int is_folder = 0;
  char id[256] = {0};
  char display[1024] = {0};
  int rc = kvdbx_stat(path, &size, &is_folder, id, sizeof id, display, sizeof display);
  if (rc == -KVDBX_UNSUPPORTED) return KVDBX_BE_UNSUPPORTED;
  if (rc == -KVDBX_NOT_FOUND) return KVDBX_BE_NOT_FOUND;
  if (rc != 0) return KVDBX_BE_FAILED;

  std::memset(out, 0, sizeof *out);
  out->struct_size = KVDBX_BACKEND_ENTRY_SIZE;
  OwnedText name(kvdbx_last_segment(display[0] ? display : path));
  std::snprintf(name_buf, sizeof name_buf, "%s", name ? name.get() : "");
  out->name = name_buf;
  if (id[0]) {
    // The service's ids already read "id:..."; such an id is the locator as it stands.
    std::snprintf(path_buf, sizeof path_buf, std::strncmp(id, "id:", 3) == 0 ? "%s" : "id:%s",
                  id);
  } else {
    std::snprintf(path_buf, sizeof path_buf, "%s", path);
  }
  out->locator = path_buf;
  out->is_folder = is_folder;
  out->size = size;
  out->reserved_a = -1;
  out->flags = KVDBX_BACKEND_FLAGS;
  if (id[0]) {
    std::snprintf(id_buf, sizeof id_buf, "%s", id);
    out->id = id_buf;
    out->flags |= KVDBX_BACKEND_FLAG_HAS_ID;
  }
  out->locator_copy = path_buf;
  return KVDBX_BE_OK;
}

int32_t backend_locator(void *, const char *path, char *buf, uint64_t buf_size) {
  int rc = kvdbx_locator(path, buf, buf_size);
  if (rc == 0) return KVDBX_BE_OK;
  if (rc == -KVDBX_NOT_FOUND) return KVDBX_BE_NOT_FOUND;
  if (rc == -KVDBX_AUTH || rc == -KVDBX_AUTH_EXPIRED) return KVDBX_BE_AUTH;
  return KVDBX_BE_FAILED;
}

void backend_close(void *) { kvdbx_clear_entries(); }

constexpr kvdbx_backend_table g_backend = {
    sizeof(kvdbx_backend_table), "dropbox", 11, 0, backend_open, backend_list,
    backend_stat,                backend_locator, backend_close,
};

}  // namespace

extern "C" const kvdbx_backend_table *kvdbx_backend(void) { return &g_backend; }
