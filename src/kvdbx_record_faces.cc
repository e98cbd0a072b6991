// The client interface's records of an entry, of the last stat's item and of the last outcome:
// adapters over the records that the operations make and fit to a host's struct_size
// (kvdbx_ops_records.cc).
#include "kvdbx_faces.h"
#include "kvdbx_ops_records.h"

extern "C" {

int kvdbx_client_entry_record(const kvdbx_client *c, int index, kvdbx_entry_record *out) {
  const kvdbx_entry *e = kvdbx_entry_at(c, index);
  if (!e || !out) return -KVDBX_INVALID_ARG;
  return kvdbx_put_record(kvdbx_record_of(e), out);
}

int kvdbx_client_stat_record(const kvdbx_client *c, kvdbx_entry_record *out) {
  const kvdbx_entry *e = kvdbx_stat_item(c);
  if (!e || !out) return -KVDBX_INVALID_ARG;
  return kvdbx_put_record(kvdbx_record_of(e), out);
}

int kvdbx_client_failure_record(const kvdbx_client *c, kvdbx_failure_record *out) {
  if (!c || !out) return -KVDBX_INVALID_ARG;
  return kvdbx_put_record(kvdbx_failure_of(c), out);
}

}  // extern "C"
