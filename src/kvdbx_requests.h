// The service's requests: their bodies and endpoints, each posted with one renewal of a
// rejected token.
#ifndef KVDBX_REQUESTS_H
#define KVDBX_REQUESTS_H

#include <cstdint>

#include "kvdbx_client_record.h"
#include "kvdbx_http.h"

// Posts, maps, and on a rejected token refreshes once and posts again. On -1 *reply is null or
// the last reply's text; the caller frees it either way.
int rpc_with_refresh(kvdbx_client *c, const char *path, const char *body, char **reply,
                     int64_t *status, const char *origin = kApiOrigin);

// As rpc_with_refresh; a body that cannot be written records "oom", or "invalid_arg" for a text
// that is not valid UTF-8, and sends nothing.

// A request body: one text member (a null text is written as ""), then an optional integer,
// then the listing flags as the service's booleans, each only when set unless always_flags.
struct kvdbx_body {
  const char *text_key;
  const char *text;
  const char *int_key = nullptr;
  int64_t number = 0;
  uint32_t flags = 0;
  bool always_flags = false;
};
// The body's malloc'd text, or null with "invalid_arg" (a text that is not UTF-8, which JSON
// cannot carry) or "oom" recorded.
char *kvdbx_write_body(kvdbx_client *c, const kvdbx_body &b);

// The first page of a listing (flags 0: neither "recursive" nor "include_deleted" is sent), or
// the continuation after a non-empty cursor.
int kvdbx_rpc_list_folder(kvdbx_client *c, const char *path, const char *cursor, int limit,
                          char **reply, int64_t *status, uint32_t flags = 0);
int kvdbx_rpc_get_metadata(kvdbx_client *c, const char *path, char **reply, int64_t *status);
int kvdbx_rpc_get_temp_link(kvdbx_client *c, const char *path, char **reply, int64_t *status);
// The cursor a listing of the folder with these flags would end on; both flags always sent.
int kvdbx_rpc_latest_cursor(kvdbx_client *c, const char *path, uint32_t flags, char **reply,
                            int64_t *status);
int kvdbx_rpc_get_current_account(kvdbx_client *c, char **reply, int64_t *status);

#endif  // KVDBX_REQUESTS_H
