/**
 * @file kvdbx/common.h
 * @brief What every other public header stands on: ::KVDBX_API, the version of the headers,
 * the client handle, the error codes, the failure classes and the failure reasons.
 *
 * @par Charter
 * - Every public header includes this one; a host includes kvdbx.h, which includes them all.
 * - Errors: an operation records one of the codes below and a message on the client it ran
 *   on (or on the default client, for the flat API); functions with a status result return 0
 *   or the negated code. The failure class of the recorded error tells a retry policy whether
 *   trying again may help; its reason, what the service named, for the failures a host acts on.
 * - NULL: nothing declared here takes a pointer or returns NULL.
 * - Ownership: kvdbx_strerror() and kvdbx_version() return static texts, valid for the life
 *   of the library.
 */
#ifndef KVDBX_COMMON_H
#define KVDBX_COMMON_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @def KVDBX_API
 * @brief Marks an exported function. Expands to nothing in a host's build; the library's own
 * build gives the functions default visibility with it.
 */
#if defined(KVDBX_BUILDING)
#define KVDBX_API __attribute__((visibility("default")))
#else
#define KVDBX_API
#endif

/**
 * @brief A client: one caller's transport, credentials, entry table, paging state and last
 * error. Opaque; made with kvdbx_client_new(), released with kvdbx_client_free().
 */
typedef struct kvdbx_client kvdbx_client;

/* ---- Error codes ------------------------------------------------------------------------------ */

/**
 * @brief Error codes, as recorded by every operation and returned negated by the flat API.
 *
 * kvdbx_strerror() gives each its name ("ok", "auth", "auth_expired", "not_found",
 * "rate_limited", "transport", "bad_request", "unsupported", "cancelled", "protocol", "oom",
 * "invalid_arg", "bad_config", "conflict").
 */
enum {
  /** No error. */
  KVDBX_OK = 0,
  /** The credentials were refused: HTTP 401, HTTP 400 about the authorization value, a failed
   *  token refresh; or no access token set for kvdbx_list(). */
  KVDBX_AUTH = 1,
  /** HTTP 401 naming an expired access token, with no refresh to renew it; or a refresh refused
   *  with "invalid_grant". */
  KVDBX_AUTH_EXPIRED = 2,
  /** HTTP 409 naming a missing path ("not_found"). */
  KVDBX_NOT_FOUND = 3,
  /** HTTP 429; kvdbx_retry_after_s() then gives the wait the service asked for. */
  KVDBX_RATE_LIMITED = 4,
  /** The transport reported that no exchange took place (its error text becomes the message),
   *  or HTTP 500 and above. */
  KVDBX_TRANSPORT = 5,
  /** Any other status outside 200 to 299, a 409 that names no missing path included. */
  KVDBX_BAD_REQUEST = 6,
  /** kvdbx_stat() of the root. */
  KVDBX_UNSUPPORTED = 7,
  /** A listing cancelled between pages (kvdbx_cancel(), or the backend host's cancel flag). */
  KVDBX_CANCELLED = 8,
  /** A reply without the expected shape. */
  KVDBX_PROTOCOL = 9,
  /** An allocation failed. */
  KVDBX_OOM = 10,
  /** A caller's buffer is missing or too small. */
  KVDBX_INVALID_ARG = 11,
  /** No transport installed (or its post callback is NULL), or a settings document rejected. */
  KVDBX_BAD_CONFIG = 12,
  /** A write found something in its way (a file, a folder, a file where a parent folder was
   *  to be): returned only by the writing calls (kvdbx_client_create_folder(), ...,
   *  kvdbx_upload_finish()); kvdbx_client_write_failure() tells which. */
  KVDBX_CONFLICT = 13
};

/**
 * @brief Failure classes: whether trying the failed call again may help, as
 * kvdbx_failure_class() tells it for the last recorded error. The error code says what
 * failed; the class says what a host's retry policy may do about it.
 */
enum {
  /** No failure: the last recorded code is ::KVDBX_OK (or nothing was recorded). */
  KVDBX_FAILURE_NONE = 0,
  /** Trying again cannot help as things stand: the service refused the request or the
   *  credentials (HTTP 4xx other than 429), a reply of the wrong shape, a caller's argument,
   *  the configuration (no transport, settings refused), memory, a cancelled listing; from the
   *  transport, a failed certificate verification, a CA file that cannot be read, a reply
   *  over the size cap, an interrupted exchange. */
  KVDBX_FAILURE_PERMANENT = 1,
  /** Trying again later may succeed: HTTP 429 (kvdbx_retry_after_s() says when) and HTTP 500
   *  and above; from the transport, a refused, reset or dropped connection, a name that did
   *  not resolve. */
  KVDBX_FAILURE_TRANSIENT = 2,
  /** Transient too, but the exchange ran into the transport's time-out: a silent server is
   *  worth one more try at most. */
  KVDBX_FAILURE_TIMEOUT = 3,
  /** The transport reported that no exchange took place without saying why (no class tag in
   *  its error text, see ::kelvaron_io::post): the host's transport knows better. */
  KVDBX_FAILURE_UNCLASSIFIED = 4
};

/**
 * @brief Reasons of a failure: what the service's reply names, for the failures that a host
 * acts on and that neither the code nor the class tells apart from their neighbours (a missing
 * permission from a refused token, a reset cursor from another conflict, ...). The failure
 * record (::kvdbx_failure_record, field reason) gives the reason of the last recorded failure.
 *
 * The reason is decided from the ".tag" chain of the reply's "error" object (the tag, then the
 * tag of the member it names, and so on), whole tags only and wherever the tag stands in the
 * chain, and with the HTTP status that carries it; never from the wording of a message or of
 * the service's "error_summary". Every recorded outcome sets it: ::KVDBX_REASON_NONE after a
 * success, a failure without a reply, and any reply that names none of the tags below.
 */
enum {
  /** None of the reasons below (or no failure). */
  KVDBX_REASON_NONE = 0,
  /** HTTP 401 tagged "missing_scope" (code ::KVDBX_AUTH): the app lacks a permission the call
   *  needs, which a renewed token or a new login of the same app lacks too. */
  KVDBX_REASON_MISSING_SCOPE = 1,
  /** HTTP 409 tagged "not_folder": a part of the path (or the path of a listing) is a file. */
  KVDBX_REASON_NOT_FOLDER = 2,
  /** HTTP 409 tagged "not_file": a folder where a file was asked for (a download). */
  KVDBX_REASON_NOT_FILE = 3,
  /** HTTP 409 tagged "unsupported_file": a file that the service offers no content for (a
   *  download of a Paper doc, say). */
  KVDBX_REASON_UNSUPPORTED_FILE = 4,
  /** HTTP 409 tagged "reset": the service no longer continues the cursor given; the folder is
   *  to be listed afresh. */
  KVDBX_REASON_RESET = 5,
  /** HTTP 422 tagged "invalid_root": the path root sent is not the account's (any more). */
  KVDBX_REASON_INVALID_ROOT = 6,
  /** HTTP 422 tagged "no_permission": the path root names a namespace the user cannot reach. */
  KVDBX_REASON_ROOT_NO_PERMISSION = 7
};

/* ---- Version ---------------------------------------------------------------------------------- */

/**
 * @name Version of these headers
 * The release whose headers a host is built with, for the preprocessor (`#if
 * KVDBX_VERSION_NUMBER >= 10200`). kvdbx_version() gives the release of the library loaded at run
 * time, which may be a later one of the same major version: a host that calls a function of a
 * later minor release checks both.
 * @{
 */
/** @brief The major version: the number of the shared library's soname; a new one may break
 *  the binary interface. */
#define KVDBX_VERSION_MAJOR 1
/** @brief The minor version: a release that adds functions (version node KVDBX_1.MINOR of the
 *  library's symbols) and changes none. */
#define KVDBX_VERSION_MINOR 3
/** @brief The patch version: a release that adds no function. */
#define KVDBX_VERSION_PATCH 0
/** @brief "MAJOR.MINOR.PATCH": the text that kvdbx_version() of the same release returns. */
#define KVDBX_VERSION_STRING "1.3.0"
/** @brief The version as one number to compare: MAJOR * 10000 + MINOR * 100 + PATCH. */
#define KVDBX_VERSION_NUMBER \
  (KVDBX_VERSION_MAJOR * 10000 + KVDBX_VERSION_MINOR * 100 + KVDBX_VERSION_PATCH)
/** @} */

/**
 * @name Error names and the library's version
 * @{
 */
/**
 * @brief The name of an error code.
 * @param code An error code, ::KVDBX_OK to ::KVDBX_CONFLICT.
 * @par NULL and 0
 * 0 gives "ok".
 * @return "ok", "auth", "auth_expired", "not_found", "rate_limited", "transport",
 * "bad_request", "unsupported", "cancelled", "protocol", "oom", "invalid_arg", "bad_config" or
 * "conflict"; "unknown" for any value outside 0 to 13, negative values included. Never NULL.
 * @par Ownership
 * A static text: valid for the life of the library; never freed.
 */
KVDBX_API const char *kvdbx_strerror(int code);

/**
 * @brief The library's version.
 * @par NULL and 0
 * No arguments.
 * @return The static text "MAJOR.MINOR.PATCH" of the release (the project's version); the
 *   shared library's file name carries the same version, its soname the major version.
 * @par Ownership
 * A static text: valid for the life of the library; never freed.
 */
KVDBX_API const char *kvdbx_version(void);

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KVDBX_COMMON_H */
