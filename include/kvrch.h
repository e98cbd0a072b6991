/**
 * @file kvrch.h
 * @brief The host handler table: operations that take their settings and requests as JSON text
 * and answer with JSON text.
 *
 * @par Charter
 * - State: kvrch_get() returns one constant table naming the provider "DROPBOX" and three
 *   operations. They share the library's one client state with the other faces.
 * - Set-up, at the start of every operation: io, when not NULL, is installed with
 *   kvdbx_set_io() and stays installed after the call; then the settings document is loaded as
 *   the backend's open operation loads it (kvdbx_backend.h), replacing the stored credentials.
 *   NULL settings are taken as `{}`; an access token is required. Settings that are rejected
 *   give ::KVRCH_E_BAD_INPUT and the error reply `{"error":"bad config"}`.
 * - Replies: an operation writes its JSON reply into out, a buffer of out_size bytes, only when
 *   out is not NULL and the whole reply and its NUL fit; a reply is never cut, and otherwise
 *   the buffer is left untouched.
 * - Errors: failures return a negative `KVRCH_E_*` result and write the error reply
 *   `{"error":"message"}` under the same rule, or `{"error":"failed"}` for a message of 80 bytes
 *   or more, one that could hold an access token ("sl."), or one that cannot be written. The
 *   library's code and message stay readable through kvdbx_last_code() and kvdbx_last_error().
 *   The library's codes map to results as follows: ::KVDBX_AUTH and ::KVDBX_AUTH_EXPIRED give
 *   ::KVRCH_E_AUTH; ::KVDBX_NOT_FOUND ::KVRCH_E_NOT_FOUND; ::KVDBX_RATE_LIMITED
 *   ::KVRCH_E_RATE_LIMITED; ::KVDBX_TRANSPORT ::KVRCH_E_IO; ::KVDBX_UNSUPPORTED
 *   ::KVRCH_E_UNSUPPORTED; ::KVDBX_INVALID_ARG and ::KVDBX_BAD_CONFIG ::KVRCH_E_BAD_INPUT; any
 *   other code (::KVDBX_CANCELLED included) ::KVRCH_E_FAILED.
 * - Ownership: every reply is the caller's, in the caller's buffer; the library keeps no
 *   pointer to an argument.
 * - Threads: none; calls must not overlap.
 */
#ifndef KVRCH_H
#define KVRCH_H

#include "kvdbx.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @brief Handler results. */
enum {
  /** Success; out holds the reply. */
  KVRCH_OK = 0,
  /** Authentication failed. */
  KVRCH_E_AUTH = -1,
  /** The path does not exist. */
  KVRCH_E_NOT_FOUND = -2,
  /** The service asked to wait (see kvdbx_retry_after_s()). */
  KVRCH_E_RATE_LIMITED = -3,
  /** The transport failed or the service failed (HTTP 500 and above); stream_url also gives it
   *  when memory runs out while its reply is written. */
  KVRCH_E_IO = -4,
  /** Any other failure. */
  KVRCH_E_FAILED = -5,
  /** The library's ::KVDBX_UNSUPPORTED, which none of the three operations meets. */
  KVRCH_E_UNSUPPORTED = -6,
  /** The settings were rejected, no transport is installed, or a request or argument is
   *  unusable. */
  KVRCH_E_BAD_INPUT = -8,
  /** The reply does not fit into out (or out is NULL, or out_size is 0 or less). */
  KVRCH_E_BUFFER = -9
};

/**
 * @brief The handler table: two fixed fields, three operations and a reserved word.
 *
 * Each operation takes the transport record, the settings document and its own arguments, and
 * writes its reply into out under the reply rule of the charter.
 */
typedef struct kvrch_handler {
  const char *provider; /**< "DROPBOX". A static text. */
  int64_t host_code;    /**< Always 35. */
  /**
   * @brief Checks the credentials with the current-account request.
   *
   * @param io The transport to install, or NULL.
   * @param settings The settings document.
   * @param out The reply buffer.
   * @param out_size The size of out in bytes.
   * @par NULL and 0
   * A NULL io keeps the installed transport; NULL settings are taken as `{}` (rejected).
   * @par Result
   * ::KVRCH_OK with the reply `{}`; ::KVRCH_E_BUFFER when out is NULL or out_size is below 3;
   * ::KVRCH_E_BAD_INPUT for rejected settings; when the request fails, the result for the
   * library's code and the error reply `{"error":"auth failed"}`, whatever the cause.
   * @par Ownership
   * The reply is the caller's.
   */
  int32_t (*validate)(const kelvaron_io *io, const char *settings, char *out, int32_t out_size);
  /**
   * @brief Lists a whole folder, page after page, and replies with its items document.
   *
   * Lists as kvdbx_list() and kvdbx_list_next() do until no page remains, so the entry table and
   * kvdbx_result_json() then hold the whole folder. A kvdbx_cancel() (from any thread, or from
   * inside a transport callback) stops it before the next page (::KVRCH_E_FAILED,
   * `{"error":"cancelled"}`). A service that answers a page with more to come but no usable
   * cursor, or with the cursor it was sent, ends it with ::KVRCH_E_FAILED (::KVDBX_PROTOCOL)
   * instead of paging forever.
   *
   * @param io The transport to install, or NULL.
   * @param settings The settings document.
   * @param path The folder: a path (a missing leading '/' is added) or an "id:" reference.
   * @param out The reply buffer.
   * @param out_size The size of out in bytes.
   * @par NULL and 0
   * A NULL or empty path lists the settings' "Path" when it is a non-empty string, else the
   * root. A NULL io keeps the installed transport; NULL settings are taken as `{}` (rejected).
   * @par Result
   * ::KVRCH_OK with the items document (see kvdbx_result_json()); ::KVRCH_E_BUFFER when it does
   * not fit; ::KVRCH_E_BAD_INPUT for rejected settings; when a page fails, the result for the
   * library's code and the error reply with the library's message; ::KVRCH_E_FAILED with
   * `{"error":"oom"}` (::KVDBX_OOM recorded) when the items document cannot be written, so that
   * a listing never reaches the host as an empty folder.
   * @par Ownership
   * The reply is the caller's.
   */
  int32_t (*list)(const kelvaron_io *io, const char *settings, const char *path, char *out,
                  int32_t out_size);
  /**
   * @brief Obtains a temporary link for the entry described by request and replies
   * `{"url":link,"size":n}`.
   *
   * request is a strict JSON object naming the entry by its first string member of "path",
   * "id" and "Path", in that order (a path or an "id:" locator, such as an item's "path" in the
   * items document), with an optional integer "size" that is handed back as it is. The link is
   * obtained as by kvdbx_locator(), into a buffer of 4096 bytes.
   *
   * @param io The transport to install, or NULL.
   * @param settings The settings document.
   * @param request The entry, a JSON object.
   * @param out The reply buffer.
   * @param out_size The size of out in bytes.
   * @par NULL and 0
   * A NULL request gives ::KVRCH_E_BAD_INPUT (`{"error":"no entry"}`). A NULL io keeps the
   * installed transport; NULL settings are taken as `{}` (rejected).
   * @par Result
   * ::KVRCH_OK with `{"url":link,"size":n}`, where "size" is left out when the request has no
   * integer size or a negative one; ::KVRCH_E_BUFFER when it does not fit; ::KVRCH_E_BAD_INPUT
   * for rejected settings, a request that is not a JSON object (`{"error":"bad entry"}`) or that
   * names no entry (`{"error":"entry missing path"}`), whose chosen member holds a NUL
   * character (`{"error":"entry path holds a NUL"}`, ::KVDBX_INVALID_ARG recorded: cut there it
   * would name another entry), or a link of 4096 bytes or more; when the
   * request fails, the result for the library's code and the error reply with the library's
   * message; ::KVRCH_E_IO, with no reply, when memory runs out while the reply is written.
   * @par Ownership
   * The reply is the caller's.
   */
  int32_t (*stream_url)(const kelvaron_io *io, const char *settings, const char *request,
                        char *out, int32_t out_size);
  void *reserved;       /**< Always NULL. */
} kvrch_handler;

/**
 * @name Handler table
 * @{
 */

/**
 * @brief Returns the handler table.
 * @par NULL and 0
 * No arguments.
 * @return The table; the same pointer at every call. Never NULL. No side effects.
 * @par Ownership
 * A constant table of the library, valid for its life; never freed or written.
 */
KVDBX_API const kvrch_handler *kvrch_get(void);

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KVRCH_H */
