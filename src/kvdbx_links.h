// Kept temporary links, handed out again while they live.
#ifndef KVDBX_LINKS_H
#define KVDBX_LINKS_H

#include <cstdint>

#include "kvdbx_client_record.h"

struct yyjson_val;
// A link is handed out again for this long after the service gave it: its lifetime of four
// hours less a margin, so that a host streaming from it does not meet its end halfway.
inline constexpr int64_t kLinkLifetimeS = 4 * 3600;
inline constexpr int64_t kLinkMarginS = 10 * 60;
// The library's clock: CLOCK_BOOTTIME seconds (it runs on while the device sleeps).
int64_t kvdbx_links_now();
// The kept link for a normalized key that still lives, or null (expired ones are dropped).
const char *kvdbx_links_find(kvdbx_client *c, const char *key);
// Keeps a link the service gave for key, with what its reply's "metadata" object (may be null)
// says of the file. Memory that runs out keeps nothing and records nothing.
void kvdbx_links_put(kvdbx_client *c, const char *key, const char *link, yyjson_val *metadata);
// News of a file: a kept link to it goes when the entry is deleted or names another rev.
void kvdbx_links_saw(kvdbx_client *c, const kvdbx_entry &entry);
// kvdbx_links_saw for entries [from, entry_count) of the table.
void kvdbx_links_saw_table(kvdbx_client *c, int32_t from);
// Drops the kept links of a path or locator (normalized here); the number dropped.
int kvdbx_links_forget(kvdbx_client *c, const char *path);
// Drops every kept link.
void kvdbx_links_clear(kvdbx_client *c);

#endif  // KVDBX_LINKS_H
