// Decoding of the service's replies: path helpers, one metadata object into an entry, listing
// pages into the entry table.
#ifndef KVDBX_PARSE_H
#define KVDBX_PARSE_H

#include <cstdint>

#include "kvdbx_arena.h"
#include "kvdbx_client_record.h"

struct yyjson_val;
// The path as the service takes it; null when memory runs out (nothing recorded).
char *kvdbx_normalize_api_path(const char *path);
// Where the last segment of a display path begins (inside path), or "Dropbox" (a constant) for
// null, "" and a path of slashes only. Allocates nothing.
const char *kvdbx_last_segment_of(const char *path);
// A heap copy of kvdbx_last_segment_of; null when memory runs out (nothing recorded).
char *kvdbx_last_segment(const char *path);
// Decodes one metadata object: 0, 1 for a deleted item (nothing allocated), -1 when memory ran
// out (nothing recorded; texts made so far stay in the entry). With keep_deleted a deleted item
// is decoded too (0): its name, locator and display path, is_deleted 1, not downloadable.
// Without an arena each text is a heap block of its own, which the entry's holder frees
// (kvdbx_free_entry); with one the texts lie in it and are released with it, never one by one.
int fill_from_meta(yyjson_val *value, kvdbx_entry *entry, bool keep_deleted = false,
                   kvdbx_text_arena *arena = nullptr);
// Decodes a metadata reply into an entry that owns nothing; -1 records code 9 (null arguments
// record nothing). The caller releases the entry's texts either way.
int kvdbx_parse_metadata(kvdbx_client *c, const char *text, kvdbx_entry *entry);
// Decodes one listing page into the entry table, fresh (append 0) or appended; in a listing
// whose pages replace each other (listing_pages) an appended page takes the table's place once
// it is decoded whole, and one that fails leaves the previous page as it was. sent_cursor is
// the cursor the page answers (it may be the table's own cursor), or null for a first page
// (which starts a new listing: the cursors it was given are forgotten). new_listing: the page,
// continued from sent_cursor, starts a listing of its own, which has been given that cursor
// alone. A page that says more follow must carry a usable cursor
// that this listing has not been given before, which is then added to the listing's cursors;
// "has_more" must be a boolean when present. -1 records code 9 or 10.
// The page is of the kind that c->page_kind names (kvdbx_start_pages): a search's "matches"
// hold the metadata, and an item that an earlier page of the search listed is passed over; a
// sharing listing's page says that more follow by its cursor alone.
int kvdbx_parse_list_result(kvdbx_client *c, const char *text, int append,
                            const char *sent_cursor = nullptr, bool new_listing = false);
// Moves a decoded entry whose texts are heap blocks of its own (fill_from_meta without an arena)
// into the table's next slot: its texts are copied into the table's arena and their blocks
// freed, so that the entry owns nothing after. -1 with "oom" recorded when the table cannot
// grow or the arena has no room (the entry keeps its texts). The page decoder decodes straight
// into the arena instead, which spares the copies.
int kvdbx_table_append(kvdbx_client *c, kvdbx_entry *entry);
// Decodes one entry of a shared listing's page, each text a heap block of its own (the page
// decoder moves the entry into the table's arena): 0, or -1 when memory ran out.
int kvdbx_fill_shared(yyjson_val *value, kvdbx_entry *entry, bool folder);
// A link listing's entry gets its locator (and display path, when it has none) inside the link:
// the listed folder and its name. The entry's texts are heap blocks of its own, which this
// replaces (never texts of the arena). False when memory runs out.
bool kvdbx_link_locate(const kvdbx_client *c, kvdbx_entry *entry);

#endif  // KVDBX_PARSE_H
