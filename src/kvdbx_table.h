// The entry table's state in the client: emptied for a new listing, the cursors a listing has
// been given, whether the items document covers the table, the thumbnail table's release.
#ifndef KVDBX_TABLE_H
#define KVDBX_TABLE_H

#include <cstdint>
#include <string_view>

#include "kvdbx_client_record.h"

// Empties the entry table, the paging state, the items document and the backend's cursor.
void kvdbx_clear_entries(kvdbx_client *c);
// The items document describes the whole table from now on (it is written when first asked
// for).
void kvdbx_items_cover_table(kvdbx_client *c);
// A cursor's digest: 64-bit FNV-1a of its bytes, with its length mixed in; never 0.
uint64_t kvdbx_cursor_digest(std::string_view cursor);
// Forgets the cursors the client's listing has been given: a new listing starts.
void kvdbx_cursors_reset(kvdbx_client *c);
// Adds a cursor to those of the listing; -1 with "oom" recorded when the set cannot grow.
int kvdbx_cursors_add(kvdbx_client *c, const char *cursor);
// Forgets the items document.
void kvdbx_items_clear(kvdbx_client *c);
// Releases one thumbnail's blocks and empties it.
void kvdbx_thumbnail_release(kvdbx_thumbnail &t);
// Releases the thumbnail table.
void kvdbx_thumbnails_clear(kvdbx_client *c);

#endif  // KVDBX_TABLE_H
