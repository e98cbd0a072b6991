// The operations every face offers, each written once.
#ifndef KVDBX_OPS_H
#define KVDBX_OPS_H

#include <cstddef>
#include <cstdint>

#include "kvdbx_client_record.h"

// Each normalizes the caller's path, sends one request and decodes its reply. 0 on success;
// -1 with the error recorded where it happened, running out of memory included.

// The first page of a folder, into a fresh entry table. limit 0 or less sends none.
// kOpNoPath when the path could not be normalized for want of memory, with nothing recorded:
// the backend reports that case as a status of its own that records nothing.
inline constexpr int kOpNoPath = -2;
// flags: KVDBX_LIST_RECURSIVE, KVDBX_LIST_DELETED and KVDBX_LIST_PAGES; the listing's further
// pages keep deleted entries when it has the second, and replace the table with the third.
int kvdbx_op_list_first(kvdbx_client *c, const char *path, int limit, uint32_t flags = 0);
// The page after `cursor` (not empty), into a fresh table (append 0) or appended to it; an
// appended page keeps deleted entries as its listing does. changes (fresh only): the page
// starts the listing of the changes since a stored cursor, which keeps deleted entries and has
// been given that cursor alone (see kvdbx_parse_list_result).
int kvdbx_op_list_continue(kvdbx_client *c, const char *cursor, int append,
                           bool changes = false);
// Starts a listing (the flat one, which the handler's list also is): refuses a missing or empty
// access token with "no access_token" before anything else is done, lowers the cancel flag, and
// lists the first page of 2000 entries. Records "ok" on success.
int kvdbx_op_listing_begin(kvdbx_client *c, const char *path, uint32_t flags = 0);
// What kvdbx_op_listing_begin does around its first page, for any first step: lowers the cancel
// flag, refuses a missing access token, runs first() (0, kOpNoPath or -1 recorded) and records
// "ok" when it gives 0.
int kvdbx_op_listing_start_fn(kvdbx_client *c, int (*first)(void *), void *ctx);
template <class First>
int kvdbx_op_listing_start(kvdbx_client *c, First first) {
  return kvdbx_op_listing_start_fn(
      c, [](void *f) { return (*static_cast<First *>(f))(); }, &first);
}
// Starts a listing of the changes since a stored cursor (not empty: else "no cursor" recorded
// with code 11, nothing sent), deleted entries kept, as kvdbx_op_listing_begin starts a folder's.
int kvdbx_op_changes_begin(kvdbx_client *c, const char *cursor);
// Search (search). The first page of a search into a fresh table: the arguments checked first
// ("invalid_arg" recorded, nothing sent), then as kvdbx_op_list_first (kOpNoPath included). A
// search's further pages are kvdbx_op_list_next's.
int kvdbx_op_search_first(kvdbx_client *c, const char *query, const char *path,
                          uint32_t categories, int max_results);
// Starts a search as kvdbx_op_listing_begin starts a listing. Records "ok" on success.
int kvdbx_op_search_begin(kvdbx_client *c, const char *query, const char *path,
                          uint32_t categories, int max_results);
// The search's page after the table's cursor, appended.
int kvdbx_op_search_next(kvdbx_client *c);
// The listing's next page, appended: 1 when there is nothing to continue (nothing sent,
// nothing recorded); 0 with a page appended; -1 recorded, "cancelled" included.
int kvdbx_op_list_next(kvdbx_client *c);
// Every page of a folder: kvdbx_op_listing_begin, then kvdbx_op_list_next until nothing is
// left. 0 with the whole folder in the table, or -1 recorded.
int kvdbx_op_list_all(kvdbx_client *c, const char *path);
// The metadata of one path into an entry that owns nothing (the caller releases it either way).
// The root is refused with "root metadata unsupported". The entry's name is the last segment of
// its display path (of the path as passed when it has none), its locator the "id:" reference
// when it has an id, else the path as passed. Records "ok" on success.
int kvdbx_op_stat(kvdbx_client *c, const char *path, kvdbx_entry *entry);
// The temporary link of a file, copied into buf with its NUL. buf holds "" after any failure
// but a refused buffer ("bad buffer"). Records "ok" on success.
int kvdbx_op_link(kvdbx_client *c, const char *path, char *buf, uint64_t buf_size);

// The cursor that a listing of the folder with these flags would end on, copied into buf with
// its NUL: an empty cursor, or one holding a NUL, is "latest cursor missing". buf holds "" after
// any failure but a refused buffer ("bad buffer"). Records "ok" on success.
int kvdbx_op_latest_cursor(kvdbx_client *c, const char *path, uint32_t flags, char *buf,
                           uint64_t buf_size);
// The current-account request, its reply released unread.
int kvdbx_op_check(kvdbx_client *c);
// Downloads (download). The file at path (inside a shared link, "/" names the linked file) from
// byte offset on to the host's writer, its metadata kept as the stat result, which is emptied
// first; a rejected token is renewed and the request sent once more. 0, or the negated code of
// the failure recorded ("download cancelled" when the writer refuses a piece).
int kvdbx_op_download(kvdbx_client *c, const char *path, int64_t offset,
                      int (*write)(void *ctx, const void *data, size_t size), void *ctx);
// Keeps the texts of a stat's entry that no face's outputs carry, for the stat accessors; the
// entry gives them up. False when memory runs out (nothing recorded).
bool kvdbx_keep_stat_result(kvdbx_client *c, kvdbx_entry *entry);

#endif  // KVDBX_OPS_H
