// The storage-backend table: open, list, stat, locator and close over the default client,
// with the host's list-request and entry records.
#include <cstdio>
#include <cstring>

#include "kvdbx_backend.h"
#include "kvdbx_client_record.h"
#include "kvdbx_errors.h"
#include "kvdbx_ops.h"
#include "kvdbx_ops_backend.h"
#include "kvdbx_settings.h"
#include "kvdbx_table.h"

namespace {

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

// Room for the text of a rest cursor: its prefix and two numbers of 20 digits at most.
constexpr size_t kRestCursorRoom = 64;

// The text of the cursor that hands out the rest of a page from entry `from` on: of the
// backend's own making, never sent, and different for every page and position so that a host
// that compares cursors sees each call move on. Null when memory runs out.
char *rest_cursor(uint64_t serial, int32_t from) {
  char text[kRestCursorRoom];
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
    int rc = kvdbx_op_backend_page(c, path, cursor, previous.is(cursor), req->capacity);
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
    kvdbx_backend_record(c->entries[j], &req->entry_array[written]);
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
  return result(kStat, kvdbx_op_backend_stat(client(), &part(), path, out));
}

// ---- Locator and close ------------------------------------------------------------------------

int32_t backend_locator(void *, const char *path, char *buf, uint64_t buf_size) {
  return result(kListOrLink, kvdbx_op_link(client(), path, buf, buf_size));
}

void backend_close(void *) {
  kvdbx_clear_entries(client());
  kvdbx_cursors_reset(client());
}

// The table's fixed words, which the host checks before it calls an operation.
constexpr uint64_t kTableSize = sizeof(kvdbx_backend_table);
constexpr char kBackendName[] = "dropbox";
constexpr uint64_t kTableWordA = 11;
constexpr uint64_t kTableWordB = 0;

constexpr kvdbx_backend_table g_backend = {
    kTableSize,   kBackendName, kTableWordA,     kTableWordB,   backend_open,
    backend_list, backend_stat, backend_locator, backend_close,
};

}  // namespace

extern "C" const kvdbx_backend_table *kvdbx_backend(void) { return &g_backend; }
