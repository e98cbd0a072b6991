// The exported flat API: transport and credential setters, last-error accessors, listing,
// index accessors, stat and link; and the storage-backend table built on them.
#include <cstdio>
#include <cstring>

#include "kvdbx_backend.h"
#include "kvdbx_internal.h"
#include "kvdbx_json.h"

using kvdbx::OwnedText;
using kvdbx::ReadDoc;

namespace {

// Stands in for a missing text, so a host that asks for an index out of range, or for a member an
// entry lacks, reads an empty string and not a null pointer.
constexpr char kEmpty[] = "";

// Page size of kvdbx_list()'s first request. The backend's list operation asks for the host's
// capacity instead.
constexpr int kPageLimit = 2000;

// The negated recorded code, the flat API's failure result.
int failed() { return -g_state.last_code; }

using PathRequest = int (*)(const char *path, char **reply, int64_t *status);

// Normalizes a caller's path and sends one request for it. Returns 0 with the reply, or the
// flat API's failure result.
int request_for_path(const char *path, PathRequest send, OwnedText *reply) {
  OwnedText norm(kvdbx_normalize_api_path(path));
  if (!norm) {
    kvdbx_set_err(KVDBX_OOM, "oom");
    return -KVDBX_OOM;
  }
  int64_t status = 0;
  // The send function's return value is just a success flag. The caller gets the negated recorded
  // code, so a send function that fails must have recorded one: a code of KVDBX_OK would read as
  // success here.
  return send(norm.get(), reply->out(), &status) == 0 ? 0 : failed();
}

// With three entries, indexes 0 to 2 give a pointer and -1 or 3 give null. The pointer leads into
// the shared table, so it must not be kept across a call that refills or clears that table.
const kvdbx_entry *entry_at(int index) {
  if (index < 0 || index >= g_state.entry_count) return nullptr;
  return &g_state.entries[index];
}

}  // namespace

// ---- Setters and accessors -----------------------------------------------------------------

extern "C" {

// The record is copied by value, so the caller's struct may go away afterwards. The result tells
// whether a transport is now installed: 1 after a copy, 0 after NULL has removed it.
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

// The old text is freed before the new one is copied, so token must not point at the stored token
// itself.
void kvdbx_set_token(const char *token) {
  std::free(g_state.access_token);
  g_state.access_token = kvdbx_strdup(token);
}

// Both values are replaced at each call, so a host that changes one has to pass the other again.
void kvdbx_set_refresh(const char *refresh_token, const char *app_key) {
  std::free(g_state.refresh_token);
  std::free(g_state.app_key);
  g_state.refresh_token = kvdbx_strdup(refresh_token);
  g_state.app_key = kvdbx_strdup(app_key);
}

// The pointer leads into the library's state, so a host that needs the text beyond the next
// recorded error must copy it.
const char *kvdbx_last_error(void) { return g_state.last_message; }
int kvdbx_last_code(void) { return g_state.last_code; }
int kvdbx_last_http_code(void) { return g_state.last_http_status; }
int kvdbx_retry_after_s(void) { return g_state.retry_after_s; }

const char *kvdbx_strerror(int code) {
  // Takes a code as kvdbx_last_code() gives it, not the negated result of a failed call. The range
  // is checked first because casting a number outside the enumeration's range to it is undefined.
  if (code < KVDBX_OK || code > KVDBX_BAD_CONFIG) return "unknown";
  // Switching on the enumeration type, with no default, lets the compiler warn when a new code has
  // no text here.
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

const char *kvdbx_version(void) { return "1.0.0"; }

// Raises a flag that kvdbx_list_next() tests before its request. kvdbx_list() lowers it, so a
// cancel made before a new listing starts does not stop that listing.
void kvdbx_cancel(void) { g_state.cancel_requested = 1; }

// ---- Listing -------------------------------------------------------------------------------

int kvdbx_list(const char *path) {
  OwnedText norm(kvdbx_normalize_api_path(path));
  if (!norm) {
    kvdbx_set_err(KVDBX_OOM, "oom");
    return -KVDBX_OOM;
  }
  if (!g_state.access_token || !*g_state.access_token) {
    kvdbx_set_err(KVDBX_AUTH, "no access_token");
    return -KVDBX_AUTH;
  }
  // Lowered so that the cancel of an earlier listing does not end this one at its second page. The
  // early returns above leave the flag as it was.
  g_state.cancel_requested = 0;
  OwnedText reply;
  int64_t status = 0;
  // If the request failed but the recorded code still reads KVDBX_OK, negating it would give 0,
  // the success result; the transport failure is returned instead.
  if (kvdbx_rpc_list_folder(norm.get(), nullptr, kPageLimit, reply.out(), &status) != 0)
    return g_state.last_code == KVDBX_OK ? -KVDBX_TRANSPORT : failed();
  // The 0 starts a new entry table; kvdbx_list_next() passes 1 to add its page to the entries
  // already there.
  if (kvdbx_parse_list_result(reply.get(), 0) != 0) return failed();
  kvdbx_set_err(KVDBX_OK, "ok");
  return 0;
}

int kvdbx_list_next(void) {
  // An empty cursor continues nothing: sending it would ask for the root's first page.
  if (!g_state.has_more || !g_state.cursor || !*g_state.cursor) return 0;
  // The flag stays raised here, so further calls keep failing until kvdbx_list() starts over.
  // Entries of earlier pages remain readable.
  if (g_state.cancel_requested) {
    kvdbx_set_err(KVDBX_CANCELLED, "cancelled");
    return -KVDBX_CANCELLED;
  }
  OwnedText reply;
  int64_t status = 0;
  // The cursor already stands for the folder and its settings, so the path is empty and the limit
  // 0.
  if (kvdbx_rpc_list_folder("", g_state.cursor, 0, reply.out(), &status) != 0) return failed();
  if (kvdbx_parse_list_result(reply.get(), 1) != 0) return failed();
  // Over three pages, kvdbx_list() gives 0, the first call here 1 and the second 0. kvdbx_list()
  // does not tell whether pages remain, so a host calls this at least once and goes on while it
  // gives 1.
  return g_state.has_more ? 1 : 0;
}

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
  // -1 marks an index out of range, since 0 is the size of an empty file.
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
  // Tested on the caller's text before any request, because the service has no metadata for the
  // root folder.
  if (!path || !*path || std::strcmp(path, "/") == 0) {
    kvdbx_set_err(KVDBX_UNSUPPORTED, "root metadata unsupported");
    return -KVDBX_UNSUPPORTED;
  }
  OwnedText reply;
  if (int rc = request_for_path(path, kvdbx_rpc_get_metadata, &reply)) return rc;
  // Decoded into a local entry, so a stat leaves the listing's table alone. It starts zeroed
  // because it is freed even when decoding fails halfway.
  kvdbx_entry e{};
  int rc = kvdbx_parse_metadata(reply.get(), &e);
  reply.reset();
  if (rc != 0) {
    kvdbx_free_entry(&e);
    return failed();
  }
  // Outputs are written after decoding has succeeded, so a failed call leaves them untouched, and
  // a null pointer skips its output. Texts are cut to fit: an id of 300 bytes in a buffer of 256
  // keeps its first 255.
  if (size_out) *size_out = e.size;
  if (is_folder_out) *is_folder_out = e.is_folder;
  if (id_out && id_out_size)
    std::snprintf(id_out, static_cast<size_t>(id_out_size), "%s", e.id ? e.id : "");
  if (path_display_out && path_display_out_size)
    std::snprintf(path_display_out, static_cast<size_t>(path_display_out_size), "%s",
                  e.path_display ? e.path_display : "");
  kvdbx_free_entry(&e);
  kvdbx_set_err(KVDBX_OK, "ok");
  return 0;
}

int kvdbx_locator(const char *path, char *buf, uint64_t buf_size) {
  if (!buf || buf_size == 0) {
    kvdbx_set_err(KVDBX_INVALID_ARG, "bad buffer");
    return -KVDBX_INVALID_ARG;
  }
  // From here on, each failure leaves an empty string in the buffer, not stale text.
  buf[0] = '\0';
  OwnedText reply;
  if (int rc = request_for_path(path, kvdbx_rpc_get_temp_link, &reply)) return rc;
  ReadDoc doc = ReadDoc::parse(reply.get());
  reply.reset();
  yyjson_val *root = doc.root();
  // The link points into doc, which therefore has to live until the copy below.
  const char *link = yyjson_is_obj(root) ? kvdbx::member_str(root, "link") : nullptr;
  if (!link) {
    kvdbx_set_err(KVDBX_PROTOCOL, "temporary link missing");
    return -KVDBX_PROTOCOL;
  }
  size_t n = std::strlen(link);
  // A shortened link would be useless, so it is refused whole. A link of 100 bytes needs a buffer
  // of 101 for its NUL.
  if (n + 1 > buf_size) {
    kvdbx_set_err(KVDBX_INVALID_ARG, "locator buffer too small");
    return -KVDBX_INVALID_ARG;
  }
  std::memcpy(buf, link, n + 1);
  kvdbx_set_err(KVDBX_OK, "ok");
  return 0;
}

}  // extern "C"

// ---- Storage-backend table -----------------------------------------------------------------

static_assert(sizeof(kvdbx_backend_table) == 72);
// Hosts reach these fields by offset, so reordering or inserting one breaks them. The nine fields
// take 8 bytes each, which presumes 64-bit pointers; a build with smaller ones stops here.
static_assert(offsetof(kvdbx_backend_table, struct_size) == 0);
static_assert(offsetof(kvdbx_backend_table, name) == 8);
static_assert(offsetof(kvdbx_backend_table, word_a) == 16);
static_assert(offsetof(kvdbx_backend_table, word_b) == 24);
static_assert(offsetof(kvdbx_backend_table, open) == 32);
static_assert(offsetof(kvdbx_backend_table, list) == 40);
static_assert(offsetof(kvdbx_backend_table, stat) == 48);
static_assert(offsetof(kvdbx_backend_table, locator) == 56);
static_assert(offsetof(kvdbx_backend_table, close) == 64);

static_assert(sizeof(kvdbx_backend_list_req) == 64);
static_assert(offsetof(kvdbx_backend_list_req, host_header) == 0);
static_assert(offsetof(kvdbx_backend_list_req, cursor_in) == 8);
static_assert(offsetof(kvdbx_backend_list_req, entry_array) == 16);
static_assert(offsetof(kvdbx_backend_list_req, capacity) == 24);
static_assert(offsetof(kvdbx_backend_list_req, count_out) == 32);
static_assert(offsetof(kvdbx_backend_list_req, has_more_out) == 40);
static_assert(offsetof(kvdbx_backend_list_req, next_cursor_out) == 48);
static_assert(offsetof(kvdbx_backend_list_req, cancel_flag) == 56);

static_assert(sizeof(kvdbx_backend_entry) == KVDBX_BACKEND_ENTRY_SIZE);
static_assert(offsetof(kvdbx_backend_entry, struct_size) == 0);
static_assert(offsetof(kvdbx_backend_entry, flags) == 4);
static_assert(offsetof(kvdbx_backend_entry, name) == 8);
static_assert(offsetof(kvdbx_backend_entry, locator) == 16);
static_assert(offsetof(kvdbx_backend_entry, is_folder) == 24);
static_assert(offsetof(kvdbx_backend_entry, size) == 32);
static_assert(offsetof(kvdbx_backend_entry, reserved_a) == 40);
static_assert(offsetof(kvdbx_backend_entry, reserved_b) == 48);
static_assert(offsetof(kvdbx_backend_entry, id) == 56);
static_assert(offsetof(kvdbx_backend_entry, locator_copy) == 64);

namespace {

// Backend status for a failed request of the list operation.
int32_t list_status(int code) {
  // Expects the positive recorded code. Rate limits and transport failures fall together into the
  // general failure; kvdbx_last_code() still tells them apart.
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
  // The limit is the low 32 bits of the capacity: 500 stays 500, while 0x100000064 becomes 100.
  // The loop below compares with the full value.
  int limit = static_cast<int32_t>(static_cast<uint32_t>(req->capacity & 0xffffffffu));
  OwnedText reply;
  int64_t status = 0;
  // The request body is written (and the host's cursor copied into it) before the decoder
  // releases any cursor text.
  int rc = kvdbx_rpc_list_folder(norm.get(), cursor, limit, reply.out(), &status);
  norm.reset();
  // Nothing in req has been written yet, so its count and cursor fields still hold what the host
  // had there.
  if (rc != 0) return list_status(g_state.last_code);
  rc = kvdbx_parse_list_result(reply.get(), 0);
  reply.reset();
  if (rc != 0) return list_failed_after_decode(req, KVDBX_BE_FAILED);

  // Zeroed before the loop, so a page cancelled after three records reports none of them.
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
    // The texts are borrowed from the entry table, which the next page replaces, so the host must
    // copy what it keeps before it lists again.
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

  // The host's cursor_in may be this very text, so it is freed after the request has used it. The
  // copy handed out is separate from g_state.cursor, which the decoder replaces.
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
  // The record's texts live in these static buffers, so the next successful stat overwrites them
  // and calls must not overlap.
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
  // The display path comes first because path may be an "id:" reference, which holds no file name.
  // path is not null here: kvdbx_stat() has refused null and empty ones.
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
  // Without an id, the pointer stays null from the clearing above and the flag stays off.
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

// Records from backend_list point into the table cleared here, so the host must be done with them
// first.
void backend_close(void *) { kvdbx_clear_entries(); }

// Values are matched to fields by position, so their order must follow the offsets asserted above.
constexpr kvdbx_backend_table g_backend = {
    sizeof(kvdbx_backend_table), "dropbox", 11, 0, backend_open, backend_list,
    backend_stat,                backend_locator, backend_close,
};

}  // namespace

// The operations ignore their first argument and work on the one global state: opening twice
// replaces the credentials, and a backend listing replaces the entries that kvdbx_list() had
// gathered.
extern "C" const kvdbx_backend_table *kvdbx_backend(void) { return &g_backend; }
