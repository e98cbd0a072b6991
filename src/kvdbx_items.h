// The items document: the entry table as the JSON text the faces hand out.
#ifndef KVDBX_ITEMS_H
#define KVDBX_ITEMS_H

#include <cstdint>

#include "kvdbx_client_record.h"

// The items document of the table, or null when it cannot be written for want of memory
// (nothing recorded).
const char *kvdbx_items_document(kvdbx_client *c);
// The items document, or `{"items":[]}` when it cannot be written; never null.
const char *kvdbx_items_text(kvdbx_client *c);
// The object of entry e in the items document, written with its NUL into buf when it fits
// (else buf holds "" when it has room); its length, or -1 when a text is not valid UTF-8.
int64_t kvdbx_item_text(const kvdbx_entry &e, char *buf, uint64_t buf_size);

#endif  // KVDBX_ITEMS_H
