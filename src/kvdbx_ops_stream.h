// The operation of the handler table's stream URL: which entry a request names, the size it
// carries, and the temporary link that streams the entry.
#ifndef KVDBX_OPS_STREAM_H
#define KVDBX_OPS_STREAM_H

#include <cstdint>

#include "kvdbx_client_record.h"

// kvdbx_op_stream_url's result for a request that names no entry it can use. Nothing is
// recorded: the refusal is the host's input, not an outcome of the client.
inline constexpr int kOpBadRequest = -3;

// Decodes a stream-URL request, a JSON object that names its entry by the first text member of
// "path", "id" and "Path" (in that order) and may carry its "size", and copies the entry's
// temporary link into link with its NUL, as kvdbx_op_link does. *size_out is the request's
// "size" when that is an integer that fits in 64 bits signed, else -1.
// 0; or kOpBadRequest with *refusal the reply's text and nothing recorded: a null request is
// "no entry", a text that is not one JSON object "bad entry", an object with none of those
// members as text "entry missing path"; or -1 recorded: a locator holding a NUL is "entry path
// holds a NUL" (KVDBX_INVALID_ARG, nothing sent), else the link's failures.
int kvdbx_op_stream_url(kvdbx_client *c, const char *request, char *link, uint64_t link_size,
                        int64_t *size_out, const char **refusal);

#endif  // KVDBX_OPS_STREAM_H
