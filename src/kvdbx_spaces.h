// The spaces besides the home folder: the team's space through the path root, what others
// shared, and the folders and files behind a shared link.
#ifndef KVDBX_SRC_SPACES_H
#define KVDBX_SRC_SPACES_H

#include <cstdint>

#include "kvdbx_client_record.h"

// Replaces the client's path root with text (owned, or null for none).
void kvdbx_put_path_root(kvdbx_client *c, char *text);
// Asks the account (without the path root) for its root and home namespaces and keeps both; a
// team's root namespace becomes the path root, else the path root is cleared. 1 for a team's
// space, 0 for none; else the negated code of the failure recorded, the path root and the ids as
// they were.
int kvdbx_op_use_team_space(kvdbx_client *c);
// What the pages of a listing that starts now are: its kind, and the link's folder (owned, or
// null) whose entries they list.
void kvdbx_start_pages(kvdbx_client *c, kvdbx_page_kind kind, char *link_folder);
// The first page of what others shared of one kind, into a fresh table (append 0) or appended.
int kvdbx_op_shared_first(kvdbx_client *c, kvdbx_page_kind kind, int append);
// The continuation of a sharing listing after a non-empty cursor.
int kvdbx_rpc_shared_continue(kvdbx_client *c, kvdbx_page_kind kind, const char *cursor, char **reply,
                              int64_t *status);
// Starts a listing of what others shared (KVDBX_SHARED_* flags; both: the files, then the
// folders), as kvdbx_op_listing_begin starts a folder's. Records "ok" on success.
int kvdbx_op_shared_begin(kvdbx_client *c, uint32_t what);
// The listing of the shared link's folder: the first page, into a fresh table.
int kvdbx_op_link_list_first(kvdbx_client *c, const char *norm_path, int limit, uint32_t flags);
// The metadata of a path inside the shared link ("/" or "" its root).
int kvdbx_rpc_link_metadata(kvdbx_client *c, const char *norm_path, char **reply,
                            int64_t *status);
// The Dropbox-API-Arg of a shared link's file: {"url":..,"path":..,"link_password":..} in
// printable ASCII; null for text that is not UTF-8 (*invalid set) or when memory runs out. It
// holds the password: the caller wipes it.
char *kvdbx_link_file_arg(const kvdbx_client *c, const char *norm_path, bool *invalid);

#endif  // KVDBX_SRC_SPACES_H
