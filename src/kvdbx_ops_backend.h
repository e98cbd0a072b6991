// Operations of the storage-backend table: the page a list call hands its records from, the
// record of one entry, and the stat record with the texts it points to. The backend face keeps
// the pager (the cursor it handed out, the rest of a page) and turns outcomes into statuses.
#ifndef KVDBX_OPS_BACKEND_H
#define KVDBX_OPS_BACKEND_H

#include <cstdint>

#include "kvdbx_backend.h"
#include "kvdbx_client_record.h"

// Lists the page a backend list call asks for into a fresh entry table: the first page of path
// (cursor null), at most `capacity` entries and never more than the service accepts; else the
// page after cursor. A cursor other than the one the backend handed out last (handed_out
// false) starts a listing of its own there. 0, kOpNoPath (nothing recorded) or -1 recorded.
int kvdbx_op_backend_page(kvdbx_client *c, const char *path, const char *cursor, bool handed_out,
                          uint64_t capacity);
// Writes the backend record of an entry into out (zeroed first): its texts are the entry's.
void kvdbx_backend_record(const kvdbx_entry &e, kvdbx_backend_entry *out);
// The metadata of a path as a backend record, its texts in the backend part's buffers (which
// the next stat overwrites): the name cut to fit, a locator or id too long for its buffer
// refused ("path too long for the stat record" with KVDBX_INVALID_ARG, "id ..." with
// KVDBX_PROTOCOL). 0, or -1 recorded with out untouched.
int kvdbx_op_backend_stat(kvdbx_client *c, kvdbx_backend_part *p, const char *path,
                          kvdbx_backend_entry *out);

#endif  // KVDBX_OPS_BACKEND_H
