// What changed, and whether a file is the same: the entry texts that say so (rev, content hash,
// times, whether it can be downloaded, whether it was deleted), listings with options
// (recursive, deleted entries kept), the latest cursor of a folder, the listing of the changes
// since a stored cursor, and the notify host's long-poll. The rules are the operations'
// (kvdbx_ops_changes.cc); these functions are the client interface's results over them.
#include "kvdbx_faces.h"
#include "kvdbx_ops_changes.h"
#include "kvdbx_ops_records.h"

namespace {

constexpr char kEmpty[] = "";

const char *text_or_empty(const char *text) { return text ? text : kEmpty; }

}  // namespace

extern "C" {

// ---- Entry texts ---------------------------------------------------------------------------
// Each reads the entry's record (the empty one out of range).

const char *kvdbx_client_rev(const kvdbx_client *c, int index) {
  return kvdbx_record_of(kvdbx_entry_at(c, index)).rev;
}

const char *kvdbx_client_content_hash(const kvdbx_client *c, int index) {
  return kvdbx_record_of(kvdbx_entry_at(c, index)).content_hash;
}

const char *kvdbx_client_client_modified(const kvdbx_client *c, int index) {
  return kvdbx_record_of(kvdbx_entry_at(c, index)).client_modified;
}

const char *kvdbx_client_server_modified(const kvdbx_client *c, int index) {
  return kvdbx_record_of(kvdbx_entry_at(c, index)).server_modified;
}

int kvdbx_client_is_downloadable(const kvdbx_client *c, int index) {
  return kvdbx_record_of(kvdbx_entry_at(c, index)).is_downloadable;
}

int kvdbx_client_is_deleted(const kvdbx_client *c, int index) {
  return kvdbx_record_of(kvdbx_entry_at(c, index)).is_deleted;
}

// ---- The last stat's texts -----------------------------------------------------------------
// Each reads the record of the last stat's item (the empty one when there is none).

const char *kvdbx_client_stat_rev(const kvdbx_client *c) {
  return kvdbx_record_of(kvdbx_stat_item(c)).rev;
}

const char *kvdbx_client_stat_content_hash(const kvdbx_client *c) {
  return kvdbx_record_of(kvdbx_stat_item(c)).content_hash;
}

const char *kvdbx_client_stat_client_modified(const kvdbx_client *c) {
  return kvdbx_record_of(kvdbx_stat_item(c)).client_modified;
}

const char *kvdbx_client_stat_server_modified(const kvdbx_client *c) {
  return kvdbx_record_of(kvdbx_stat_item(c)).server_modified;
}

int kvdbx_client_stat_is_downloadable(const kvdbx_client *c) {
  return kvdbx_record_of(kvdbx_stat_item(c)).is_downloadable;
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
