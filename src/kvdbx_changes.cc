// What changed, and whether a file is the same: the entry texts that say so (rev, content hash,
// times, whether it can be downloaded, whether it was deleted), listings with options
// (recursive, deleted entries kept), the latest cursor of a folder, the listing of the changes
// since a stored cursor, and the notify host's long-poll. The rules are the operations'
// (kvdbx_ops_changes.cc); these functions are the client interface's results over them.
#include "kvdbx_internal.h"
#include "kvdbx_ops_changes.h"

namespace {

constexpr char kEmpty[] = "";

const char *text_or_empty(const char *text) { return text ? text : kEmpty; }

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
  return kvdbx_result(c, kvdbx_op_list_with(c, path, flags));
}

const char *kvdbx_client_cursor(const kvdbx_client *c) {
  return text_or_empty(c ? c->cursor : nullptr);
}

int kvdbx_client_list_changes(kvdbx_client *c, const char *cursor) {
  if (!c) return kNoClient;
  return kvdbx_result(c, kvdbx_op_list_changes(c, cursor));
}

int kvdbx_client_latest_cursor(kvdbx_client *c, const char *path, uint32_t flags, char *buf,
                               uint64_t buf_size) {
  if (!c) return kNoClient;
  return kvdbx_result(c, kvdbx_op_latest_cursor_with(c, path, flags, buf, buf_size));
}

int kvdbx_client_longpoll(kvdbx_client *c, const char *cursor, int timeout_s, int *changes_out,
                          int *backoff_s_out) {
  if (!c) return kNoClient;
  return kvdbx_result(c, kvdbx_op_longpoll(c, cursor, timeout_s, changes_out, backoff_s_out));
}

}  // extern "C"
