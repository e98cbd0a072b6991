// Uploads: the handle of one file's upload and the requests that carry its pieces.
#ifndef KVDBX_SRC_UPLOAD_H
#define KVDBX_SRC_UPLOAD_H

#include <cstddef>
#include <cstdint>

#include "kvdbx_client_record.h"

struct kvdbx_upload {
  kvdbx_client *c;
  char *path;             // as the service takes it
  char *rev;              // the update's rev, or null
  char *client_modified;  // or null
  uint32_t mode;
  uint32_t flags;
  char *session_id;       // null before the session starts
  int64_t offset;         // the bytes the service holds
  kvdbx_content_hasher *whole;  // the file's hash, of the bytes from 0 to `hashed`
  int64_t hashed;
  bool whole_known;       // every byte from 0 went through `whole`
  bool finished;
};

// What a piece is sent as: a file given whole, or a session's start, further piece or last.
enum class kvdbx_upload_route { kUpload, kStart, kAppend, kFinish };

// A handle for an upload to path (not the root), with the options (null: the defaults) checked,
// and the session to resume and the bytes it holds (null and 0 for a new upload). Null for a
// null client, or with the failure recorded ("invalid_arg", "oom").
kvdbx_upload *kvdbx_op_upload_make(kvdbx_client *c, const char *path,
                                   const kvdbx_upload_options *opts, const char *session_id,
                                   int64_t offset);
// What every call on a handle checks first: a handle not finished, a piece that fits one
// request, a transport that carries bytes. 0 to go on, else the negated code recorded.
int kvdbx_op_upload_check(kvdbx_upload *u, const void *data, size_t size);
// Sends [data, data + size), the file's bytes from u->offset on, as route, following the
// service's offset within the piece. 0 when the service holds them all (finish: the file is
// stored); 1 when its offset lies outside the piece; -1 recorded.
int kvdbx_op_upload_send(kvdbx_upload *u, kvdbx_upload_route route, const void *data,
                         size_t size);
// Releases a handle and all it holds; null does nothing.
void kvdbx_op_upload_release(kvdbx_upload *u);

#endif  // KVDBX_SRC_UPLOAD_H
