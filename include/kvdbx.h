/* kvdbx: a client library for version 2 of the Dropbox HTTP API.
 *
 * Charter
 * - One process-wide client state, zeroed at load; no handles, no init or shutdown call.
 * - The library has no network code: the host installs a transport (kelvaron_io) whose
 *   callbacks perform the HTTP exchanges.
 * - Errors: functions return 0 on success and the negated error code on failure; the code and a
 *   message are recorded and stay readable (sticky) through kvdbx_last_error and kvdbx_last_code
 *   until the next recorded error. Successful lookups record KVDBX_OK with "ok".
 * - NULL: text arguments may be NULL where a doc block says so; text results are never NULL
 *   (a missing value is the library's constant empty text).
 * - Ownership: text returned by the library belongs to it and stays valid until the operation
 *   that replaces it (each doc block says which); the caller never frees it, except the result of
 *   kvdbx_fuzz_build_locator. Output the caller owns goes into caller buffers with explicit sizes.
 * - Threads: none; the host must not let calls overlap. kvdbx_cancel alone may be called from
 *   inside a transport callback on the calling thread.
 * - Memory: malloc, realloc and free of libc; running out of memory is reported as KVDBX_OOM.
 *
 * The public headers compile as C99 and as C++.
 */
#ifndef KVDBX_H
#define KVDBX_H

#include <stddef.h>
#include <stdint.h>

#if defined(KVDBX_BUILDING)
#define KVDBX_API __attribute__((visibility("default")))
#else
#define KVDBX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Error codes ------------------------------------------------------------------------------ */

enum {
  KVDBX_OK = 0,
  KVDBX_AUTH = 1,           /* HTTP 401, 400 about the authorization value, failed refresh */
  KVDBX_AUTH_EXPIRED = 2,   /* HTTP 401 naming an expired token; refresh refused */
  KVDBX_NOT_FOUND = 3,      /* HTTP 409 naming a missing path */
  KVDBX_RATE_LIMITED = 4,   /* HTTP 429 */
  KVDBX_TRANSPORT = 5,      /* the transport failed; HTTP 500 and above */
  KVDBX_BAD_REQUEST = 6,    /* other non-2xx statuses */
  KVDBX_UNSUPPORTED = 7,    /* metadata of the root asked for */
  KVDBX_CANCELLED = 8,      /* a listing cancelled between pages */
  KVDBX_PROTOCOL = 9,       /* a reply without the expected shape */
  KVDBX_OOM = 10,           /* an allocation failed */
  KVDBX_INVALID_ARG = 11,   /* a caller's buffer is missing or too small */
  KVDBX_BAD_CONFIG = 12     /* no transport installed; settings rejected */
};

/* ---- Transport -------------------------------------------------------------------------------- */

/* The host's transport: four pointer-size fields, copied by kvdbx_set_io.
 *
 * post: performs an HTTP POST of body (never NULL) with the given content type. Before the call
 *   the library sets *response to NULL, *status to 0 and *error to NULL. The callback stores the
 *   HTTP status in *status and may store in *response a NUL-terminated reply body and in *error
 *   a NUL-terminated description of a failure, both allocated by the transport. It returns 0
 *   when an HTTP exchange took place, whatever its status, and non-zero when none did.
 * get: the same without body and content type (the library itself never calls it).
 * free: releases a text that get or post handed over; when NULL the library uses free().
 * Every text handed over is given back exactly once; ctx is passed unchanged to every callback.
 * All texts passed to the callbacks are valid only during the call. */
typedef struct kelvaron_io {
  void *ctx;
  int (*get)(void *ctx, const char *url, char **response, int64_t *status, char **error);
  int (*post)(void *ctx, const char *url, const char *body, const char *content_type,
              char **response, int64_t *status, char **error);
  void (*free)(void *ctx, void *ptr);
} kelvaron_io;

/* Installs a copy of *io as the transport. The host's record need not outlive the call, but its
 * context and callbacks must stay valid while installed; the fields are not examined.
 * NULL uninstalls the transport.
 * Returns 1 when a record was installed, 0 for NULL. */
KVDBX_API int kvdbx_set_io(const kelvaron_io *io);

/* ---- Credentials ------------------------------------------------------------------------------ */

/* Stores a copy of the OAuth access token, replacing the previous one. NULL clears it.
 * The empty text is stored (a listing then fails with KVDBX_AUTH). Records nothing. */
KVDBX_API void kvdbx_set_token(const char *token);

/* Stores copies of the OAuth refresh token and the application key (the OAuth client id),
 * replacing both. NULL clears a value; without both values no token refresh is attempted.
 * Records nothing. */
KVDBX_API void kvdbx_set_refresh(const char *refresh_token, const char *app_key);

/* ---- Last error, version, cancellation -------------------------------------------------------- */

/* The message of the last recorded error; "" before any. Never NULL. The pointer stays valid for
 * the life of the library; its contents change at the next recorded error. */
KVDBX_API const char *kvdbx_last_error(void);

/* The code of the last recorded error (KVDBX_OK before any). */
KVDBX_API int kvdbx_last_code(void);

/* The HTTP status of the last exchange with the transport (0 before any). */
KVDBX_API int kvdbx_last_http_code(void);

/* Seconds the service asked the caller to wait: 60 after an HTTP 429, else 0. */
KVDBX_API int kvdbx_retry_after_s(void);

/* The static name of an error code ("ok", "auth", ..., "bad_config"); "unknown" for any value
 * outside 0 to 12. Never NULL; never freed. */
KVDBX_API const char *kvdbx_strerror(int code);

/* The library's version, the static text "1.0.0". */
KVDBX_API const char *kvdbx_version(void);

/* Raises the cancel flag: the next kvdbx_list_next returns -KVDBX_CANCELLED until kvdbx_list
 * lowers it. Interrupts no request. May be called from inside a transport callback. */
KVDBX_API void kvdbx_cancel(void);

/* ---- Listing ---------------------------------------------------------------------------------- */

/* Lists the first page (up to 2000 entries) of a folder into the entry table, replacing it.
 * path: NULL, "" and "/" mean the root; "id:..." references and "/..." paths are sent as they
 *   are; any other path gets a leading '/'.
 * Lowers the cancel flag. Records "ok" on success.
 * Returns 0, or -KVDBX_AUTH when no access token is set (nothing sent), or the negated code of
 * the failed request or decoding. */
KVDBX_API int kvdbx_list(const char *path);

/* Appends the next page of the current listing to the entry table.
 * Returns 1 when more pages remain, 0 when none remain or nothing is to be continued (nothing
 * sent, nothing recorded), -KVDBX_CANCELLED when the cancel flag is raised (nothing sent), or
 * the negated code of the failed request or decoding. Success records nothing. */
KVDBX_API int kvdbx_list_next(void);

/* Number of entries in the entry table. */
KVDBX_API int kvdbx_count(void);

/* Accessors of entry `index` of the entry table. An index out of range gives "", 0, -1, "", "".
 * Texts belong to the entry table: appending a page keeps them; any fresh listing (kvdbx_list,
 * a backend or handler listing) or the backend's close releases them. */
KVDBX_API const char *kvdbx_name(int index);
KVDBX_API int kvdbx_is_folder(int index);
/* Size in bytes; -1 for a folder or when the service gave no integer size. */
KVDBX_API int64_t kvdbx_size(int index);
KVDBX_API const char *kvdbx_id(int index);
KVDBX_API const char *kvdbx_path_display(int index);

/* The items document of the current listing, {"items":[{"name":...,"path":...,"folder":...,
 * "size":...,"id":...,"path_display":...},...]}, compact; {"items":[]} when nothing is listed.
 * Never NULL. Owned by the library; valid until the next page is decoded or the table is
 * cleared. */
KVDBX_API const char *kvdbx_result_json(void);

/* ---- Lookup and link -------------------------------------------------------------------------- */

/* Reads the metadata of one file or folder. Each output is written only where its pointer is not
 * NULL; the two texts as by snprintf with their sizes (cut without notice; nothing for size 0).
 * On failure no output is touched. path: NULL, "" and "/" are refused.
 * Returns 0 (records "ok"), -KVDBX_UNSUPPORTED for the root, -KVDBX_PROTOCOL for a reply that is
 * not a live entry, or the negated code of the failed request. */
KVDBX_API int kvdbx_stat(const char *path, int64_t *size_out, int *is_folder_out, char *id_out,
                         uint64_t id_out_size, char *path_display_out,
                         uint64_t path_display_out_size);

/* Obtains a temporary link to a file's content into buf. path: a path or "id:" locator; NULL,
 * "" and "/" are sent as the root. buf holds "" on every failure after the argument check.
 * Returns 0 (records "ok"), -KVDBX_INVALID_ARG for a NULL buf or buf_size 0 (buf untouched) or a
 * link of buf_size bytes or more, -KVDBX_PROTOCOL when the reply holds no "link" string, or the
 * negated code of the failed request. */
KVDBX_API int kvdbx_locator(const char *path, char *buf, uint64_t buf_size);

/* ---- Decoder entry points (for exercising the decoders in isolation) ------------------------ */

/* Decodes len bytes (read up to the first NUL) as a listing page in fresh mode, replacing the
 * entry table. Returns 0, or -1 for NULL data, a failed copy or a page that does not decode. */
KVDBX_API int kvdbx_fuzz_decode_list_json(const uint8_t *data, uint64_t len);

/* Builds a locator: "id:" + id (kept as it is when it already begins with "id:") when id is not
 * empty, else a copy of path, else "". Either argument may be NULL.
 * Returns a new text that the caller releases with free(), or NULL when memory runs out. */
KVDBX_API char *kvdbx_fuzz_build_locator(const char *id, const char *path);

#ifdef __cplusplus
}
#endif

#endif /* KVDBX_H */
