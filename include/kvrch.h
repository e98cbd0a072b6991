/* kvdbx host handler table: JSON in, JSON out.
 *
 * Charter
 * - kvrch_get() returns one constant table naming the provider "DROPBOX" and three operations.
 * - Every operation installs io when it is not NULL, loads the settings text (NULL is taken as
 *   {}; an access token is required), does its work, and writes its JSON reply into the caller's
 *   buffer out of out_size bytes only when the whole reply and its NUL fit; a reply is never
 *   cut, and otherwise the buffer is left untouched.
 * - Failures return a negative KVRCH_E_* result and, where the buffer allows, the error reply
 *   {"error":"message"}, or {"error":"failed"} for a message that is too long or could hold a
 *   token.
 * - The operations share the library's one client state with the other faces.
 */
#ifndef KVRCH_H
#define KVRCH_H

#include "kvdbx.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  KVRCH_OK = 0,
  KVRCH_E_AUTH = -1,
  KVRCH_E_NOT_FOUND = -2,
  KVRCH_E_RATE_LIMITED = -3,
  KVRCH_E_IO = -4,
  KVRCH_E_FAILED = -5,
  KVRCH_E_UNSUPPORTED = -6,
  KVRCH_E_BAD_INPUT = -8,
  KVRCH_E_BUFFER = -9
};

typedef struct kvrch_handler {
  const char *provider; /* "DROPBOX" */
  int64_t host_code;    /* 35 */
  /* Checks the credentials with the current-account request. Replies {}. */
  int32_t (*validate)(const kelvaron_io *io, const char *settings, char *out, int32_t out_size);
  /* Lists a whole folder (path NULL or "": the settings' "Path", else the root). Replies with
   * the items document. */
  int32_t (*list)(const kelvaron_io *io, const char *settings, const char *path, char *out,
                  int32_t out_size);
  /* Obtains a link for the entry described by request, a JSON object with "path", "id" or
   * "Path" and an optional integer "size". Replies {"url":link,"size":n}. */
  int32_t (*stream_url)(const kelvaron_io *io, const char *settings, const char *request,
                        char *out, int32_t out_size);
  void *reserved;       /* NULL */
} kvrch_handler;

/* Returns the handler table; the same pointer at every call. Never NULL. */
KVDBX_API const kvrch_handler *kvrch_get(void);

#ifdef __cplusplus
}
#endif

#endif /* KVRCH_H */
