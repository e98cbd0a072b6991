// The public records of an entry and of a failure, made from the client's entries and its last
// recorded outcome; the accessors of single fields read the same records.
#ifndef KVDBX_OPS_RECORDS_H
#define KVDBX_OPS_RECORDS_H

#include "kvdbx_client_record.h"

// The record of an entry, every text "" where the entry has none; for a null entry the empty
// record the accessors answer with: texts "", size -1, every flag 0. struct_size is the
// library's. The texts are the entry's.
kvdbx_entry_record kvdbx_record_of(const kvdbx_entry *e);
// The item of the client's last stat, download or write, or null when there is none (before
// any, after a failed one).
const kvdbx_entry *kvdbx_stat_item(const kvdbx_client *c);
// The record of the client's last recorded outcome; its texts are the client's.
kvdbx_failure_record kvdbx_failure_of(const kvdbx_client *c);
// Copies the fields of a full record that lie wholly within the host's out->struct_size and
// sets it to the bytes filled: 0, or -KVDBX_INVALID_ARG for a struct_size below
// KVDBX_RECORD_MIN_SIZE (out untouched).
int kvdbx_put_record(const kvdbx_entry_record &full, kvdbx_entry_record *out);
int kvdbx_put_record(const kvdbx_failure_record &full, kvdbx_failure_record *out);

#endif  // KVDBX_OPS_RECORDS_H
