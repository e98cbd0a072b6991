// Writing: the refusals of every write told apart, and a write's result kept as the stat's.
#ifndef KVDBX_WRITE_H
#define KVDBX_WRITE_H

#include <cstdint>

#include "kvdbx_client_record.h"

struct yyjson_val;
// After a failed request was mapped: a 409 (or 429) reply whose error names a write refusal is
// recorded again as that refusal (KVDBX_CONFLICT, KVDBX_RATE_LIMITED with its wait, or
// KVDBX_BAD_REQUEST), with its kind and the service's summary. Any other failure stays as it was.
void kvdbx_map_write_refusal(kvdbx_client *c, int64_t status, const char *reply);
// Takes a write's result metadata into the stat result (folder: the metadata carries no ".tag"
// and is a folder's), and tells the kept links of it (gone: the item is no longer where it was,
// deleted or moved, so that a link kept for it goes whatever its rev). -1 with KVDBX_PROTOCOL or
// KVDBX_OOM recorded.
int kvdbx_keep_write_result(kvdbx_client *c, struct yyjson_val *meta, bool folder,
                            bool gone = false);
// A write's body: paths and flags as the route names them.
struct kvdbx_write_request {
  const char *key1;
  const char *path1;
  const char *key2 = nullptr;  // a second path, or the delete's rev
  const char *path2 = nullptr;
  bool normalize2 = true;      // the second text is a path
  bool autorename = false;
  bool with_autorename = false;
};
// The JSON body of a write, its paths normalized. Null with the failure recorded.
char *kvdbx_write_request_body(kvdbx_client *c, const kvdbx_write_request &b);
// Sends a write (body owned; null fails, its failure recorded) and keeps the "metadata" of its
// result as kvdbx_keep_write_result does (gone: of an item no longer at its path); a refusal is
// told apart (kvdbx_map_write_refusal). Records "ok" on success; -1 recorded.
int kvdbx_write_rpc(kvdbx_client *c, const char *endpoint, char *body, bool folder,
                    bool gone = false);
// Empties the stat result.
void kvdbx_stat_result_clear(kvdbx_client *c);

#endif  // KVDBX_WRITE_H
