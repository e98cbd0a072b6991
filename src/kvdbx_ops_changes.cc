// The operations of the changes area: what a cursor covers and which flags a listing takes,
// the naming of a reset cursor, and the notify host's long-poll with the decoding of its reply.
#include "kvdbx_ops_changes.h"

#include <cstring>

#include "kvdbx_errors.h"
#include "kvdbx_http.h"
#include "kvdbx_json.h"
#include "kvdbx_ops.h"
#include "kvdbx_requests.h"
#include "kvdbx_status.h"

using kvdbx::OwnedText;
using kvdbx::ReadDoc;

namespace {

// What a cursor covers; a listing also takes how its pages meet the table.
constexpr uint32_t kCursorFlags = KVDBX_LIST_RECURSIVE | KVDBX_LIST_DELETED;
constexpr uint32_t kListingFlags = kCursorFlags | KVDBX_LIST_PAGES;

bool flags_known(kvdbx_client *c, uint32_t flags, uint32_t known) {
  if ((flags & ~known) == 0) return true;
  kvdbx_set_err(c, KVDBX_INVALID_ARG, "unknown listing flags");
  return false;
}

// A stored cursor that the service no longer continues (KVDBX_REASON_RESET) tells the host to
// list afresh, which the plain "conflict" of a 409 does not: the failure gets a message of its
// own, and keeps the service's summary and the reason. Gives -1.
int name_reset(kvdbx_client *c) {
  if (c->last_code == KVDBX_BAD_REQUEST && c->failure_reason == KVDBX_REASON_RESET) {
    char summary[sizeof c->last_summary];
    std::memcpy(summary, c->last_summary, sizeof summary);
    kvdbx_set_err(c, KVDBX_BAD_REQUEST, "cursor reset: list the folder afresh");
    std::memcpy(c->last_summary, summary, sizeof summary);
    c->failure_reason = KVDBX_REASON_RESET;
  }
  return -1;
}

// The long-poll reply's wait in whole seconds: a positive integer (of any size: more than
// kMaxBackoff is cut to it), else none.
int backoff_of(yyjson_val *given) {
  if (!yyjson_is_uint(given)) return 0;
  const uint64_t wait = yyjson_get_uint(given);
  return static_cast<int>(wait > static_cast<uint64_t>(kMaxBackoff) ? kMaxBackoff : wait);
}

}  // namespace

int kvdbx_op_list_with(kvdbx_client *c, const char *path, uint32_t flags) {
  if (!flags_known(c, flags, kListingFlags)) return -1;
  return kvdbx_op_listing_begin(c, path, flags);
}

int kvdbx_op_list_changes(kvdbx_client *c, const char *cursor) {
  return kvdbx_op_changes_begin(c, cursor) == 0 ? 0 : name_reset(c);
}

int kvdbx_op_latest_cursor_with(kvdbx_client *c, const char *path, uint32_t flags, char *buf,
                                uint64_t buf_size) {
  if (buf && buf_size && !flags_known(c, flags, kCursorFlags)) {
    buf[0] = '\0';
    return -1;
  }
  return kvdbx_op_latest_cursor(c, path, flags, buf, buf_size);
}

int kvdbx_op_longpoll(kvdbx_client *c, const char *cursor, int timeout_s, int *changes_out,
                      int *backoff_s_out) {
  if (changes_out) *changes_out = 0;
  if (backoff_s_out) *backoff_s_out = 0;
  if (!cursor || !*cursor) {
    kvdbx_set_err(c, KVDBX_INVALID_ARG, "no cursor");
    return -1;
  }
  if (timeout_s < kLongpollMin || timeout_s > kLongpollMax) {
    kvdbx_set_err(c, KVDBX_INVALID_ARG, "longpoll timeout must be 30 to 480 seconds");
    return -1;
  }
  OwnedText body(kvdbx_write_body(c, {"cursor", cursor, "timeout", timeout_s}));
  if (!body) return -1;
  OwnedText reply;
  int64_t status = 0;
  if (kvdbx_http_post_json_unauthorized(c, kLongpollUrl, body.get(), reply.out(), &status) != 0)
    return -1;
  if (kvdbx_map_http(c, status, reply.get()) != KVDBX_OK) return name_reset(c);
  ReadDoc doc = ReadDoc::parse(reply.get());
  yyjson_val *root = doc.object();
  if (!root) {
    kvdbx_set_err(c, KVDBX_PROTOCOL, "longpoll result not an object");
    return -1;
  }
  yyjson_val *changes = kvdbx::member(root, "changes");
  if (!yyjson_is_bool(changes)) {
    kvdbx_set_err(c, KVDBX_PROTOCOL, "longpoll result missing changes");
    return -1;
  }
  if (changes_out) *changes_out = yyjson_is_true(changes) ? 1 : 0;
  if (backoff_s_out) *backoff_s_out = backoff_of(kvdbx::member(root, "backoff"));
  kvdbx_set_err(c, KVDBX_OK, "ok");
  return 0;
}
