// What changed, and whether a file is the same: the entry texts that say so (rev, content hash,
// times, whether it can be downloaded, whether it was deleted), listings with options
// (recursive, deleted entries kept), the latest cursor of a folder, the listing of the changes
// since a stored cursor, and the notify host's long-poll.
#include <cstring>

#include "kvdbx_errors.h"
#include "kvdbx_faces.h"
#include "kvdbx_http.h"
#include "kvdbx_json.h"
#include "kvdbx_json_text.h"
#include "kvdbx_ops.h"
#include "kvdbx_requests.h"
#include "kvdbx_status.h"

using kvdbx::MutDoc;
using kvdbx::OwnedText;
using kvdbx::ReadDoc;

namespace {

constexpr char kEmpty[] = "";
// What a cursor covers; a listing also takes how its pages meet the table.
constexpr uint32_t kCursorFlags = KVDBX_LIST_RECURSIVE | KVDBX_LIST_DELETED;
constexpr uint32_t kListingFlags = kCursorFlags | KVDBX_LIST_PAGES;

const char *text_or_empty(const char *text) { return text ? text : kEmpty; }

bool flags_known(kvdbx_client *c, uint32_t flags, uint32_t known) {
  if ((flags & ~known) == 0) return true;
  kvdbx_set_err(c, KVDBX_INVALID_ARG, "unknown listing flags");
  return false;
}

// The long-poll's time-out range, in seconds, as the notify host accepts it.
constexpr int kLongpollMin = 30;
constexpr int kLongpollMax = 480;
// The longest wait the service may ask for between long-polls that this library passes on.
constexpr int64_t kMaxBackoff = 86400;

// A stored cursor that the service no longer continues ("reset") tells the host to list
// afresh, which the plain "conflict" of a 409 does not: the failure gets a message of its own,
// and keeps the service's summary.
int name_reset(kvdbx_client *c) {
  constexpr char kReset[] = "reset/";
  if (c->last_code == KVDBX_BAD_REQUEST && c->last_http_status == 409 &&
      std::strncmp(c->last_summary, kReset, sizeof kReset - 1) == 0) {
    char summary[sizeof c->last_summary];
    std::memcpy(summary, c->last_summary, sizeof summary);
    kvdbx_set_err(c, KVDBX_BAD_REQUEST, "cursor reset: list the folder afresh");
    std::memcpy(c->last_summary, summary, sizeof summary);
  }
  return -kvdbx_failure_code(c);
}

}  // namespace

extern "C" {

// ---- Entry texts ---------------------------------------------------------------------------

const char *kvdbx_client_rev(const kvdbx_client *c, int index) {
  const kvdbx_entry *e = kvdbx_entry_at(c, index);
  return text_or_empty(e ? e->rev : nullptr);
}

const char *kvdbx_client_content_hash(const kvdbx_client *c, int index) {
  const kvdbx_entry *e = kvdbx_entry_at(c, index);
  return text_or_empty(e ? e->content_hash : nullptr);
}

const char *kvdbx_client_client_modified(const kvdbx_client *c, int index) {
  const kvdbx_entry *e = kvdbx_entry_at(c, index);
  return text_or_empty(e ? e->client_modified : nullptr);
}

const char *kvdbx_client_server_modified(const kvdbx_client *c, int index) {
  const kvdbx_entry *e = kvdbx_entry_at(c, index);
  return text_or_empty(e ? e->server_modified : nullptr);
}

int kvdbx_client_is_downloadable(const kvdbx_client *c, int index) {
  const kvdbx_entry *e = kvdbx_entry_at(c, index);
  return e ? e->is_downloadable : 0;
}

int kvdbx_client_is_deleted(const kvdbx_client *c, int index) {
  const kvdbx_entry *e = kvdbx_entry_at(c, index);
  return e ? e->is_deleted : 0;
}

// ---- The last stat's texts -----------------------------------------------------------------

const char *kvdbx_client_stat_rev(const kvdbx_client *c) {
  return text_or_empty(c ? c->stat_result.rev : nullptr);
}

const char *kvdbx_client_stat_content_hash(const kvdbx_client *c) {
  return text_or_empty(c ? c->stat_result.content_hash : nullptr);
}

const char *kvdbx_client_stat_client_modified(const kvdbx_client *c) {
  return text_or_empty(c ? c->stat_result.client_modified : nullptr);
}

const char *kvdbx_client_stat_server_modified(const kvdbx_client *c) {
  return text_or_empty(c ? c->stat_result.server_modified : nullptr);
}

int kvdbx_client_stat_is_downloadable(const kvdbx_client *c) {
  // An emptied result (no stat yet, or a failed one) has no name: nothing to download.
  return c && c->stat_result.name ? c->stat_result.is_downloadable : 0;
}

// ---- Listings with options, cursors and changes --------------------------------------------

int kvdbx_client_list_with(kvdbx_client *c, const char *path, uint32_t flags) {
  if (!c) return kNoClient;
  if (!flags_known(c, flags, kListingFlags)) return -KVDBX_INVALID_ARG;
  return kvdbx_result(c, kvdbx_op_listing_begin(c, path, flags));
}

const char *kvdbx_client_cursor(const kvdbx_client *c) {
  return text_or_empty(c ? c->cursor : nullptr);
}

int kvdbx_client_list_changes(kvdbx_client *c, const char *cursor) {
  if (!c) return kNoClient;
  return kvdbx_op_changes_begin(c, cursor) == 0 ? 0 : name_reset(c);
}

int kvdbx_client_latest_cursor(kvdbx_client *c, const char *path, uint32_t flags, char *buf,
                               uint64_t buf_size) {
  if (!c) return kNoClient;
  // The buffer is refused before the flags, and left as it is; a refused flag clears it.
  if (buf && buf_size && !flags_known(c, flags, kCursorFlags)) {
    buf[0] = '\0';
    return -KVDBX_INVALID_ARG;
  }
  return kvdbx_result(c, kvdbx_op_latest_cursor(c, path, flags, buf, buf_size));
}

int kvdbx_client_longpoll(kvdbx_client *c, const char *cursor, int timeout_s, int *changes_out,
                          int *backoff_s_out) {
  if (!c) return kNoClient;
  if (changes_out) *changes_out = 0;
  if (backoff_s_out) *backoff_s_out = 0;
  if (!cursor || !*cursor) {
    kvdbx_set_err(c, KVDBX_INVALID_ARG, "no cursor");
    return -KVDBX_INVALID_ARG;
  }
  if (timeout_s < kLongpollMin || timeout_s > kLongpollMax) {
    kvdbx_set_err(c, KVDBX_INVALID_ARG, "longpoll timeout must be 30 to 480 seconds");
    return -KVDBX_INVALID_ARG;
  }
  OwnedText body(kvdbx_write_body(c, {"cursor", cursor, "timeout", timeout_s}));
  if (!body) return -kvdbx_failure_code(c);
  OwnedText reply;
  int64_t status = 0;
  if (kvdbx_http_post_json_unauthorized(c, kLongpollUrl, body.get(), reply.out(), &status) != 0)
    return -kvdbx_failure_code(c);
  if (kvdbx_map_http(c, status, reply.get()) != KVDBX_OK) return name_reset(c);
  ReadDoc doc = ReadDoc::parse(reply.get());
  yyjson_val *root = doc.object();
  if (!root) {
    kvdbx_set_err(c, KVDBX_PROTOCOL, "longpoll result not an object");
    return -KVDBX_PROTOCOL;
  }
  yyjson_val *changes = kvdbx::member(root, "changes");
  if (!yyjson_is_bool(changes)) {
    kvdbx_set_err(c, KVDBX_PROTOCOL, "longpoll result missing changes");
    return -KVDBX_PROTOCOL;
  }
  // A wait in whole seconds: a positive integer (of any size: more than kMaxBackoff is cut to
  // it), else none.
  yyjson_val *given = kvdbx::member(root, "backoff");
  int64_t backoff = 0;
  if (yyjson_is_uint(given))
    backoff = yyjson_get_uint(given) > static_cast<uint64_t>(kMaxBackoff)
                  ? kMaxBackoff
                  : static_cast<int64_t>(yyjson_get_uint(given));
  if (changes_out) *changes_out = yyjson_is_true(changes) ? 1 : 0;
  if (backoff_s_out) *backoff_s_out = static_cast<int>(backoff);
  kvdbx_set_err(c, KVDBX_OK, "ok");
  return 0;
}

}  // extern "C"
