// The storage-backend table: open, list, stat, locator and close over the default client,
// with the host's list-request and entry records.
#include <cstdio>
#include <cstring>

#include "kvdbx_backend.h"
#include "kvdbx_entry_schema.h"
#include "kvdbx_internal.h"
#include "kvdbx_json.h"
#include "kvdbx_json_text.h"

namespace {

using kvdbx::OwnedEntry;

// The backend table runs on the default client, whose backend part holds the cursor it hands
// out and the texts of its stat record.
kvdbx_client *client() { return &g_default_client; }
kvdbx_backend_part &part() { return *g_default_client.backend; }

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

// The status of an operation's outcome.
int32_t result(Column column, int op_rc) {
  return op_rc == 0 ? KVDBX_BE_OK : status_for(column, kvdbx_failure_code(client()));
}

// ---- Open and list ----------------------------------------------------------------------------

int32_t backend_open(void *, const char *settings_json) {
  return kvdbx_load_settings(client(), settings_json ? settings_json : "{}", 1) == 0
             ? KVDBX_BE_OK
             : KVDBX_BE_BAD_SETTINGS;
}

// The cursor handed out by the last successful list, held aside while a call runs: the host
// may pass it back as cursor_in, and after a failed call it stays valid so that the host can
// retry the same page. The call hands it back to the backend part unless it succeeded.
class HandedOutCursor {
 public:
  HandedOutCursor() : text_(part().cursor) { part().cursor = nullptr; }
  HandedOutCursor(const HandedOutCursor &) = delete;
  HandedOutCursor &operator=(const HandedOutCursor &) = delete;
  ~HandedOutCursor() {
    if (replaced_) {
      std::free(text_);
    } else {
      std::free(part().cursor);
      part().cursor = text_;
    }
  }
  // The call succeeded: the backend part now holds the next cursor (or none).
  void replaced() { replaced_ = true; }
  // Whether the host passed back the very text it was handed last.
  bool is(const char *cursor) const { return text_ && cursor && std::strcmp(text_, cursor) == 0; }

 private:
  char *text_;
  bool replaced_ = false;
};

void write_record(const kvdbx_entry &e, kvdbx_backend_entry *out) {
  std::memset(out, 0, sizeof *out);
  out->struct_size = KVDBX_BACKEND_ENTRY_SIZE;
  out->flags = KVDBX_BACKEND_FLAGS | (e.id ? KVDBX_BACKEND_FLAG_HAS_ID : 0u);
  kvdbx::write_record_fields(e, out);
  out->reserved_a = -1;
  out->locator_copy = e.locator;
}

// The most entries a listing request may ask for; the service refuses a larger limit.
constexpr uint64_t kMaxPageLimit = 2000;

// The text of the cursor that hands out the rest of a page from entry `from` on: of the
// backend's own making, never sent, and different for every page and position so that a host
// that compares cursors sees each call move on. Null when memory runs out.
char *rest_cursor(uint64_t serial, int32_t from) {
  char text[64];
  std::snprintf(text, sizeof text, "kvdbx-rest-of-page:%llu:%d",
                static_cast<unsigned long long>(serial), static_cast<int>(from));
  return kvdbx_strdup(text);
}

int32_t backend_list(void *, const char *path, kvdbx_backend_list_req *req) {
  if (!req || req->capacity == 0 || !req->entry_array) return KVDBX_BE_BAD_ARG;
  kvdbx_client *c = client();
  kvdbx_backend_part &p = part();
  HandedOutCursor previous;
  const char *cursor = req->cursor_in && *req->cursor_in ? req->cursor_in : nullptr;
  // The rest of the page that the last call could not hand out: no request is sent. Any other
  // cursor, one handed out earlier included, goes to the service.
  int32_t from = 0;
  if (p.rest_pending && previous.is(cursor)) {
    from = p.rest_from;
  } else {
    // The service's limit is approximate; asking for more than the records hold is fine, as
    // the rest of a page is handed out on the next call, but not for more than it accepts.
    const int limit = static_cast<int>(req->capacity < kMaxPageLimit ? req->capacity
                                                                     : kMaxPageLimit);
    // A cursor other than the one handed out last starts a listing of its own there.
    if (cursor && !previous.is(cursor)) {
      kvdbx_cursors_reset(c);
      if (kvdbx_cursors_add(c, cursor) != 0) return KVDBX_BE_FAILED;
    }
    int rc = cursor ? kvdbx_op_list_continue(c, cursor, 0) : kvdbx_op_list_first(c, path, limit);
    if (rc == kOpNoPath) return KVDBX_BE_OOM;
    if (rc != 0) return result(kListOrLink, rc);
  }

  uint64_t written = 0;
  for (int32_t j = from; j < c->entry_count && written < req->capacity; j++) {
    if (req->cancel_flag && *req->cancel_flag) {
      req->count_out = 0;
      kvdbx_set_err(c, KVDBX_CANCELLED, "cancelled");
      return KVDBX_BE_CANCELLED;
    }
    write_record(c->entries[j], &req->entry_array[written]);
    written++;
  }
  const int32_t rest_from = from + static_cast<int32_t>(written);
  const bool rest = rest_from < c->entry_count;

  char *next = nullptr;
  if (rest) {
    next = rest_cursor(++p.rest_serial, rest_from);
  } else if (c->has_more && c->cursor) {
    next = kvdbx_strdup(c->cursor);
  }
  if ((rest || (c->has_more && c->cursor)) && !next) {
    // The host could not go on from these records: none of them counts as handed out, as
    // after a cancel, and the same call hands them out again.
    req->count_out = 0;
    kvdbx_set_err(c, KVDBX_OOM, "oom");
    return KVDBX_BE_FAILED;
  }
  req->count_out = written;
  p.cursor = next;
  p.rest_pending = rest ? 1 : 0;
  p.rest_from = rest ? rest_from : 0;
  previous.replaced();
  req->has_more_out = next ? 1 : 0;
  req->next_cursor_out = next;
  return KVDBX_BE_OK;
}

// ---- Stat ---------------------------------------------------------------------------------------

int32_t backend_stat(void *, const char *path, kvdbx_backend_entry *out) {
  if (!out) return KVDBX_BE_BAD_ARG;
  kvdbx_client *c = client();
  kvdbx_backend_part &p = part();
  OwnedEntry e;
  if (int rc = kvdbx_op_stat(c, path, e.get())) return result(kStat, rc);

  // A locator or id cut short would name another item, or none.
  const bool has_id = e->id && *e->id;
  if (std::strlen(e->locator) >= sizeof p.locator_buf ||
      (has_id && std::strlen(e->id) >= sizeof p.id_buf)) {
    kvdbx_set_err(c, has_id ? KVDBX_PROTOCOL : KVDBX_INVALID_ARG,
                  "%s too long for the stat record", has_id ? "id" : "path");
    return KVDBX_BE_FAILED;
  }
  // The entry holds its own copies, so the path may have been a text of the last record.
  kvdbx::copy_cut(p.name_buf, sizeof p.name_buf, e->name);
  std::memcpy(p.locator_buf, e->locator, std::strlen(e->locator) + 1);

  std::memset(out, 0, sizeof *out);
  out->struct_size = KVDBX_BACKEND_ENTRY_SIZE;
  out->flags = KVDBX_BACKEND_FLAGS;
  out->name = p.name_buf;
  out->locator = p.locator_buf;
  out->locator_copy = p.locator_buf;
  out->is_folder = e->is_folder;
  out->size = e->size;
  out->reserved_a = -1;
  if (has_id) {
    std::memcpy(p.id_buf, e->id, std::strlen(e->id) + 1);
    out->id = p.id_buf;
    out->flags |= KVDBX_BACKEND_FLAG_HAS_ID;
  }
  return KVDBX_BE_OK;
}

// ---- Locator and close ------------------------------------------------------------------------

int32_t backend_locator(void *, const char *path, char *buf, uint64_t buf_size) {
  return result(kListOrLink, kvdbx_op_link(client(), path, buf, buf_size));
}

void backend_close(void *) {
  kvdbx_clear_entries(client());
  kvdbx_cursors_reset(client());
}

constexpr kvdbx_backend_table g_backend = {
    sizeof(kvdbx_backend_table), "dropbox", 11, 0, backend_open, backend_list,
    backend_stat,                backend_locator, backend_close,
};

}  // namespace

extern "C" const kvdbx_backend_table *kvdbx_backend(void) { return &g_backend; }
