/**
 * @file kvdbx.h
 * @brief kvdbx: a client library for version 2 of the Dropbox HTTP API. The flat API.
 *
 * @par Charter
 * - State: every request's state (transport, credentials, entry table, paging state, last
 *   error) lives in a client, ::kvdbx_client. kvdbx_client_new() makes one for each caller that
 *   needs its own (an account, a background worker, a level of a recursive walk), and the
 *   kvdbx_client_* functions work on the client given. The flat API (the functions without the
 *   client_ prefix), the storage-backend table (kvdbx_backend.h) and the handler table (kvrch.h)
 *   all run on one default client, kvdbx_default_client(), zeroed when the library is loaded, so
 *   a listing made through one of these faces replaces the entry table that the others see.
 *   There is no init or shutdown call.
 * - Transport: the library has no network code. The host installs a transport record whose
 *   callbacks perform the HTTP exchanges: ::kvdbx_transport (preferred: headers and bytes, the
 *   token in a header, downloads) or ::kelvaron_io (texts only). kvdbx_fake.h has one of each
 *   that answers from fixtures.
 * - Errors: functions return 0 on success and the negated error code (`-KVDBX_...`) on failure.
 *   The code and a message are recorded and stay readable through kvdbx_last_code() and
 *   kvdbx_last_error() until the next recorded error; success records nothing, except where a
 *   doc block says that an operation records ::KVDBX_OK with the message "ok".
 * - NULL: a text argument may be NULL only where its doc block says what NULL does. Text
 *   results are never NULL: a missing value is the library's constant empty text "".
 * - Ownership: texts the library returns belong to it; the caller never frees them, except the
 *   result of kvdbx_fuzz_build_locator(). Each doc block says until when a returned text stays
 *   valid. What the caller owns is written into the caller's buffers, with explicit sizes. The
 *   library keeps no pointer to a caller's text or buffer after the call returns (only the
 *   installed transport's context and callbacks are kept).
 * - Threads: the library starts no threads and takes no locks. One client is used by one
 *   thread at a time: the host must not let calls on the same client overlap, whether from
 *   several threads or from inside a transport callback (the flat API and the two tables count
 *   as calls on the default client). Different clients share nothing and run fully in parallel,
 *   each with its own transport record (a curl transport per client or per thread; a fixture
 *   instance per client, kvdbx_fake.h). The one exception is kvdbx_client_cancel() (and
 *   kvdbx_cancel() for the default client), which may be called at any time from any thread,
 *   from inside a transport callback, and from a signal handler.
 * - Texts: paths and cursors travel in JSON and must be valid UTF-8; one that is not is refused
 *   with ::KVDBX_INVALID_ARG and nothing is sent.
 * - Memory: the library allocates with malloc, realloc and free of the C library; running out of
 *   memory is reported as ::KVDBX_OOM. It reads no files and no environment.
 *
 * The public headers compile as C99 and as C++.
 */
#ifndef KVDBX_H
#define KVDBX_H

#include <stddef.h>
#include <stdint.h>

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

#ifdef __cplusplus
extern "C" {
#endif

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
 * @name Class tags of a transport's error text
 * A transport whose exchange did not take place may begin its error text with one of these
 * tags (exactly, lower case, with the one space) to tell the library the failure's class
 * (kvdbx_failure_class()). The library records the text after the tag as the message, so the
 * tag never shows. A text without a tag, or no text, gives ::KVDBX_FAILURE_UNCLASSIFIED and is
 * recorded as it is. The curl transport (kvdbx_io_curl.h) tags every failure.
 * @{
 */
/** @brief The failure may pass: a refused or dropped connection, a name that did not resolve. */
#define KVDBX_FAILURE_TAG_TRANSIENT "[transient] "
/** @brief The exchange timed out. */
#define KVDBX_FAILURE_TAG_TIMEOUT "[timeout] "
/** @brief Trying again cannot help: verification, configuration, a reply over a cap. */
#define KVDBX_FAILURE_TAG_PERMANENT "[permanent] "
/** @} */

/* ---- Transport -------------------------------------------------------------------------------- */

/**
 * @brief The host's transport: a context and three callbacks, four pointer-size fields.
 *
 * Prefer ::kvdbx_transport for a new host: this record carries no headers and no bytes, so the
 * access token rides in the URL, the service's Retry-After header is not seen and nothing can
 * be downloaded through the library.
 *
 * kvdbx_set_io() copies the record; the library then calls @ref post for every request (the
 * service's requests and the token refresh). The host's record itself need not outlive that
 * call, but its context and callbacks must stay valid while installed.
 *
 * ctx is passed unchanged to every callback. A callback may call kvdbx_cancel() and nothing else
 * of the library.
 */
typedef struct kelvaron_io {
  void *ctx; /**< The host's context, passed unchanged to every callback; never examined. */
  /**
   * @brief Performs an HTTP GET of url: the contract of @ref post without body and content
   * type. The library itself never calls it.
   *
   * Its reply is text, as @ref post's is, and capped: the curl transport fails an exchange whose
   * reply holds a NUL byte ("reply holds a NUL byte") or is larger than its max_reply_bytes
   * (64 MiB by default). So it is no way to fetch a file's content: a host downloads from a
   * temporary link (kvdbx_locator()) with an HTTP client of its own, as the command-line host
   * does, within the link's lifetime of four hours.
   * @param ctx The record's context.
   * @param url The URL.
   * @param response Receives the reply body or NULL.
   * @param status Receives the HTTP status.
   * @param error Receives a description of a failure or NULL.
   * @par NULL and 0
   * The field may be NULL.
   * @return 0 when an exchange took place, non-zero when none did.
   * @par Ownership
   * As for @ref post.
   */
  int (*get)(void *ctx, const char *url, char **response, int64_t *status, char **error);
  /**
   * @brief Performs an HTTP POST of body to url.
   *
   * The URL of a service request carries the access token as its "authorization" query
   * parameter ("Bearer <token>", percent-encoded); a transport that talks to the real service
   * should move it into an Authorization header and keep it out of logs. The token refresh
   * posts a form, with the refresh token in the body.
   *
   * @param ctx The record's context.
   * @param url The URL, NUL-terminated.
   * @param body The request body, NUL-terminated.
   * @param content_type "application/json" for the service's requests,
   *   "application/x-www-form-urlencoded" for the token refresh.
   * @param response Set to NULL before the call; may receive the NUL-terminated reply body.
   * @param status Set to 0 before the call; receives the HTTP status.
   * @param error Set to NULL before the call; may receive a NUL-terminated description of a
   *   failure, which becomes the library's message. It may begin with a class tag
   *   (::KVDBX_FAILURE_TAG_TRANSIENT, ::KVDBX_FAILURE_TAG_TIMEOUT,
   *   ::KVDBX_FAILURE_TAG_PERMANENT), which the library takes off and keeps as the failure's
   *   class. A text that may hold a form of a credential of the client's is not recorded (see
   *   kvdbx_last_error()).
   * @par NULL and 0
   * The library never passes NULL. A reply left NULL is taken as the empty body. A post field of
   * NULL fails every request with ::KVDBX_BAD_CONFIG.
   * @retval 0 An HTTP exchange took place, whatever its status.
   * @retval other None did: the request fails with ::KVDBX_TRANSPORT and the error text (or
   *   "transport failure") as the message.
   * @par Long exchanges
   * One request may rightly last longer than a transport's usual time limit: the long-poll of
   * kvdbx_client_longpoll(), a JSON POST without authorization to the notify host,
   * "https://notify.dropboxapi.com/2/files/list_folder/longpoll", whose body's integer
   * "timeout" member N (30 to 480) lets the service hold the reply N seconds and up to 90 s
   * more. A transport recognises it by the URL's path, "/2/files/list_folder/longpoll" (which
   * stays the same when a host routes the URL to another origin), and allows it N + 90 seconds
   * in all (570 when it reads no N). The curl transport does so whatever its total_timeout_ms.
   * @par Ownership
   * The texts passed in are valid only during the call. The reply and error texts are
   * allocated by the transport and handed to the library, which gives each back exactly once
   * through @ref free.
   */
  int (*post)(void *ctx, const char *url, const char *body, const char *content_type,
              char **response, int64_t *status, char **error);
  /**
   * @brief Releases a text that @ref get or @ref post handed over.
   * @param ctx The record's context.
   * @param ptr The text.
   * @par NULL and 0
   * When the field is NULL, the library releases such texts with free().
   * @par Result
   * Nothing.
   * @par Ownership
   * The text is the transport's again.
   */
  void (*free)(void *ctx, void *ptr);
} kelvaron_io;

/**
 * @brief A client: one caller's transport, credentials, entry table, paging state and last
 * error. Opaque; made with kvdbx_client_new(), released with kvdbx_client_free().
 */
typedef struct kvdbx_client kvdbx_client;

/**
 * @name Transport
 * @{
 */

/**
 * @brief Installs a copy of *io as the transport, replacing the one installed before
 * (a ::kvdbx_transport included).
 *
 * The four fields are copied as they are and not examined: a record whose post is NULL is
 * installed, and every request then fails with ::KVDBX_BAD_CONFIG.
 *
 * @param io The transport record, or NULL.
 * @par NULL and 0
 * NULL uninstalls the transport, either record (the stored copy is zeroed); requests then fail with
 * ::KVDBX_BAD_CONFIG ("no kelvaron_io installed").
 * @retval 1 A record was installed.
 * @retval 0 io was NULL.
 * @par Ownership
 * The host's record need not outlive the call; its context and callbacks must stay valid while
 * installed. Records nothing.
 */
KVDBX_API int kvdbx_set_io(const kelvaron_io *io);

/** @} */

/* ---- Transport with headers and bytes --------------------------------------------------------- */

/**
 * @name Transport with headers and bytes
 * The record to prefer: ::kvdbx_transport carries request and reply headers and bodies of bytes,
 * so that the access token travels in an Authorization header (never in a URL that proxies and
 * server logs see), the service's Retry-After header is honoured, and files are downloaded
 * through the library (kvdbx_client_download()), piece by piece. ::kelvaron_io stays for the
 * hosts that have one; it cannot carry a download. A client uses one of the two at a time:
 * kvdbx_client_set_transport() and kvdbx_client_set_io() replace each other.
 * @{
 */

/** @brief One HTTP header: a name and a value, NUL-terminated texts. */
typedef struct kvdbx_header {
  const char *name;  /**< The header's name; compared without regard to case. */
  const char *value; /**< Its value. */
} kvdbx_header;

/**
 * @brief A request the library hands to kvdbx_transport::exchange. Every field belongs to the
 * library and is valid only during the call.
 */
typedef struct kvdbx_http_request {
  uint32_t struct_size; /**< sizeof(kvdbx_http_request) of the library that sends it. */
  uint32_t flags;       /**< 0. */
  const char *method;   /**< "POST" for every request the library sends. */
  const char *url;      /**< The whole https URL; never holds a credential. */
  const kvdbx_header *headers; /**< header_count name/value pairs: Authorization ("Bearer
                                    <token>") for the service's requests, Content-Type when
                                    there is a body, and a route's own (Dropbox-API-Arg, Range). */
  size_t header_count;  /**< The number of headers. */
  const void *body;     /**< body_size bytes, which may hold NUL bytes; NULL when 0. */
  size_t body_size;     /**< The number of body bytes. */
  /**
   * When set, the reply's body is handed over piece by piece as it arrives (in order, each
   * piece once), and the response's body stays NULL; a non-zero return ends the exchange, which
   * then fails. The transport fills in the response's status and headers before the first call.
   * An error reply's body may come through it too, or in the response's body.
   */
  int (*write)(void *write_ctx, const void *data, size_t size);
  void *write_ctx;      /**< Passed unchanged to write. */
} kvdbx_http_request;

/**
 * @brief What a transport's exchange answers. The library zeroes it (all but struct_size) before
 * the call; the transport fills it in.
 */
typedef struct kvdbx_http_response {
  uint32_t struct_size;  /**< sizeof(kvdbx_http_response) of the library; set before the call. */
  int32_t status;        /**< The HTTP status; 0 before the call. */
  kvdbx_header *headers; /**< The reply's headers; the transport's until release. */
  size_t header_count;   /**< The number of reply headers. */
  void *body;            /**< body_size bytes; the transport's until release; NULL: empty. */
  size_t body_size;      /**< The number of body bytes. */
  char *error;           /**< A failure's text, or NULL; it may begin with a class tag, as
                              for ::kelvaron_io::post. The transport's until release. */
} kvdbx_http_response;

/**
 * @brief The host's transport with headers and bytes: a context, an exchange and a release.
 *
 * kvdbx_client_set_transport() copies the record. A callback may call kvdbx_client_cancel() and
 * nothing else of the library.
 */
typedef struct kvdbx_transport {
  uint32_t struct_size; /**< sizeof(kvdbx_transport) as the host was built. */
  uint32_t flags;       /**< 0. */
  void *ctx;            /**< The host's context, passed unchanged to both callbacks. */
  /**
   * @brief Performs one HTTP exchange.
   * @param ctx The record's context.
   * @param req The request; valid only during the call.
   * @param resp The response, zeroed but for struct_size; the transport fills it in.
   * @par NULL and 0
   * The library never passes NULL. A body left NULL is the empty body.
   * @retval 0 An HTTP exchange took place, whatever its status.
   * @retval other None did (or the request's write refused a piece): the request fails with
   *   ::KVDBX_TRANSPORT and resp->error (or "transport failure") as the message.
   * @par Ownership
   * What the transport puts into resp stays its own until release.
   */
  int (*exchange)(void *ctx, const kvdbx_http_request *req, kvdbx_http_response *resp);
  /**
   * @brief Releases what exchange put into a response.
   * @param ctx The record's context.
   * @param resp The response of the exchange.
   * @par NULL and 0
   * The field may be NULL: the transport then keeps nothing it must release.
   * @par Result
   * Nothing.
   * @par Ownership
   * Called exactly once after every call of exchange, whatever it returned; the library keeps
   * no pointer into the response afterwards.
   */
  void (*release)(void *ctx, kvdbx_http_response *resp);
} kvdbx_transport;

/** @brief The smallest struct_size of a ::kvdbx_transport that kvdbx_client_set_transport()
 *  takes: the size of the record's first version. */
#define KVDBX_TRANSPORT_MIN_SIZE 32u

/**
 * @brief Installs a copy of *t as client c's transport, replacing the one installed before,
 * whichever record that was (a ::kelvaron_io included).
 *
 * Through it every request to the service carries "Authorization: Bearer <token>" as a header
 * and its URL has no "authorization" parameter; a JSON body goes with "Content-Type:
 * application/json", a token request's form with its own content type and no Authorization
 * header. A reply's body is body_size bytes: one that the library reads as JSON and that holds a
 * NUL byte is ::KVDBX_PROTOCOL ("reply holds a NUL byte"). The "Retry-After" header of a 429 or
 * 503 (whole seconds, 0 to 86400) gives kvdbx_client_retry_after_s() and
 * kvdbx_client_retry_after_given() when the reply's body names no "retry_after" (the body's
 * value wins when both are there).
 *
 * @param c The client.
 * @param t The transport record, or NULL.
 * @par NULL and 0
 * NULL uninstalls the client's transport (either record); requests then fail with
 * ::KVDBX_BAD_CONFIG. A NULL c gives -::KVDBX_INVALID_ARG.
 * @retval 1 The record was installed.
 * @retval 0 t was NULL.
 * @retval -KVDBX_INVALID_ARG c is NULL, t's struct_size is below ::KVDBX_TRANSPORT_MIN_SIZE or
 *   its exchange is NULL: nothing changes. A larger struct_size (a later host) is taken, its
 *   first ::KVDBX_TRANSPORT_MIN_SIZE bytes copied.
 * @par Ownership
 * The record need not outlive the call; its context and callbacks must stay valid while
 * installed. Records nothing.
 */
KVDBX_API int kvdbx_client_set_transport(kvdbx_client *c, const kvdbx_transport *t);

/** @brief kvdbx_client_set_transport() on the default client. */
KVDBX_API int kvdbx_set_transport(const kvdbx_transport *t);

/** @} */

/* ---- Credentials ------------------------------------------------------------------------------ */

/**
 * @name Credentials
 * The setters replace what a settings document loaded before (the backend's open operation, a
 * handler operation) had stored, and the other way round.
 * @{
 */

/**
 * @brief Stores a copy of the OAuth access token, replacing the previous one.
 *
 * The token is sent with every service request. It is replaced by a successful token refresh.
 *
 * A token longer than 8184 bytes does not fit the request's authorization value and is sent
 * cut to that length; this setter cannot report it (a settings document with such a token is
 * refused).
 *
 * @param token The access token, or NULL.
 * @par NULL and 0
 * NULL clears the token. The empty text is stored as it is; kvdbx_list() then fails with
 * -::KVDBX_AUTH before sending anything.
 * @par Result
 * Nothing. Records nothing; a copy that fails for lack of memory leaves no token.
 * @par Ownership
 * The library keeps its own copy; token need not outlive the call.
 */
KVDBX_API void kvdbx_set_token(const char *token);

/**
 * @brief Stores copies of the OAuth refresh token and the application key (the OAuth client
 * id), replacing both.
 *
 * When a request is refused with ::KVDBX_AUTH or ::KVDBX_AUTH_EXPIRED and both values are set
 * and not empty, the library asks the token endpoint for a new access token and sends the
 * request once more. The token request carries both percent-encoded in a form of at most 4095
 * bytes; values too long for it are never sent cut short: no refresh is attempted.
 *
 * @param refresh_token The refresh token, or NULL.
 * @param app_key The application key, or NULL.
 * @par NULL and 0
 * NULL clears a value; without both values, or with an empty one, no refresh is attempted and
 * the refused request fails with its own code.
 * @par Result
 * Nothing. Records nothing; a copy that fails for lack of memory leaves that value
 * cleared.
 * @par Ownership
 * The library keeps its own copies; the arguments need not outlive the call.
 */
KVDBX_API void kvdbx_set_refresh(const char *refresh_token, const char *app_key);

/** @} */

/* ---- Last error, version, cancellation -------------------------------------------------------- */

/**
 * @name Last error, version, cancellation
 * @{
 */

/**
 * @brief The message of the last recorded error.
 *
 * The message is at most 511 bytes; a service's or transport's text in it is cut there. A
 * transport's error text that may hold a form of a credential (by the rule of
 * kvdbx_last_error_summary()) is never recorded: the message is then "transport failure (its
 * text withheld: it may hold a credential)".
 *
 * @par NULL and 0
 * No arguments.
 * @return The message; "" before any error was recorded; "ok" after an operation that records
 * success. Never NULL.
 * @par Ownership
 * The library's own buffer: the pointer stays valid for the life of the library, and its
 * contents change at the next recorded error.
 */
KVDBX_API const char *kvdbx_last_error(void);

/**
 * @brief The code of the last recorded error.
 * @par NULL and 0
 * No arguments.
 * @return One of ::KVDBX_OK to ::KVDBX_BAD_CONFIG; ::KVDBX_OK before any error was recorded.
 * @par Ownership
 * Returns no text.
 */
KVDBX_API int kvdbx_last_code(void);

/**
 * @brief The HTTP status that the transport reported for the last request it was given.
 *
 * Every request sets it, the token refresh included, also when the transport then reported
 * that no exchange took place (the status is then 0 unless the transport stored one).
 *
 * @par NULL and 0
 * No arguments.
 * @return The status (its low 32 bits); 0 before any request.
 * @par Ownership
 * Returns no text.
 */
KVDBX_API int kvdbx_last_http_code(void);

/**
 * @brief Seconds the service asked the caller to wait.
 *
 * A 429 reply names the wait as the integer "retry_after" member of its "error" object, in
 * whole seconds; the message of the error ("rate limited; retry after 2s") gives the same
 * number.
 *
 * @par NULL and 0
 * No arguments.
 * @return After a service request answered with HTTP 429 (::KVDBX_RATE_LIMITED): the reply's
 * "retry_after" when it is an integer of 0 to 86400, else 60 (the library's fallback, which
 * kvdbx_retry_after_given() tells apart). 0 after a service request answered with any other
 * status, and before any. A request that got no answer leaves it as it was.
 * @par Ownership
 * Returns no text.
 */
KVDBX_API int kvdbx_retry_after_s(void);

/**
 * @brief The service's own summary of the last failure, its reply's "error_summary".
 *
 * For example "path/not_found/..", "path/not_file/.." or "too_many_requests/..": the reason
 * behind the recorded code, which a host may show after the message. Every recorded error sets
 * it, a recorded success ("ok") included: to the "error_summary" string of the reply when the
 * error was mapped from the status of a service reply that is a JSON object holding one, else
 * to "". It is at most 255 bytes, cut on a UTF-8 character boundary.
 *
 * A summary that may hold a form of a credential is never kept: it reads as "". The
 * credentials are the access and refresh tokens that the client holds and the last 16 that it
 * held before (replaced by a refresh, a setter or a settings document; clearing both tokens with
 * the setters lets go of the account and releases them); the application key is no secret. A summary (as cut) counts as holding one when the prefix "sl." of short-lived access
 * tokens is in it, or 16 consecutive characters of a credential (a credential shorter than
 * that whole, as a word of its own: not inside a longer run of letters, digits and "-._~"),
 * compared without regard to ASCII case, are in it as it is, or once or twice percent-decoded
 * (either case of hexadecimal digit, '+' read as a space). That covers the token cut short by
 * a character or more, the "Bearer%20..." and "Bearer+..." values of an authorization
 * parameter and the fields of a token request's form. Fewer than 16 characters of a token of
 * the service (well over a hundred characters) carry too little of it to be of use, while a
 * shorter run would be met by chance in ordinary text that shares a word with a readable
 * token.
 *
 * @par NULL and 0
 * No arguments.
 * @return The summary; "" when the last recorded error came from no service reply, or its reply
 * named none, and before any error was recorded. Never NULL.
 * @par Ownership
 * The library's own buffer: the pointer stays valid for the life of the library, and its
 * contents change at the next recorded error.
 */
KVDBX_API const char *kvdbx_last_error_summary(void);

/**
 * @brief Whether kvdbx_retry_after_s() is the service's own hint or the library's fallback.
 *
 * A host that waits as asked only when the service asked: a 429 without a usable hint (none,
 * a negative or fractional number, a text such as "3", a number above 86400, a reply that is
 * no JSON object, such as a plain-text 429 whose Retry-After header the library never sees) is
 * better treated like a server error, with a short back-off of the host's own.
 *
 * @par NULL and 0
 * No arguments.
 * @retval 1 The last mapped reply was a 429 whose "retry_after" the library took:
 *   kvdbx_retry_after_s() is the service's wait.
 * @retval 0 It was a 429 without a usable hint (kvdbx_retry_after_s() gives the fallback 60),
 *   or no 429 at all. Set at the same moments as kvdbx_retry_after_s().
 * @par Ownership
 * Returns no text.
 */
KVDBX_API int kvdbx_retry_after_given(void);

/**
 * @brief The class of the last recorded error: whether trying again may help.
 *
 * Set with every recorded error. By code: ::KVDBX_OK gives ::KVDBX_FAILURE_NONE;
 * ::KVDBX_RATE_LIMITED and ::KVDBX_TRANSPORT from an HTTP status of 500 and above give
 * ::KVDBX_FAILURE_TRANSIENT; every other code gives ::KVDBX_FAILURE_PERMANENT. A failed
 * exchange (::KVDBX_TRANSPORT with the transport's error text) has the class that the
 * transport's text named with its tag, else ::KVDBX_FAILURE_UNCLASSIFIED. With the curl
 * transport: a time-out gives ::KVDBX_FAILURE_TIMEOUT; a refused, reset or dropped connection,
 * a failed name resolution or TLS handshake, a send or receive error give
 * ::KVDBX_FAILURE_TRANSIENT; a failed certificate verification, a CA file that cannot be read,
 * a reply over the cap or holding a NUL, an interrupted exchange, a refused URL or option give
 * ::KVDBX_FAILURE_PERMANENT.
 *
 * @par NULL and 0
 * No arguments.
 * @return One of ::KVDBX_FAILURE_NONE to ::KVDBX_FAILURE_UNCLASSIFIED; ::KVDBX_FAILURE_NONE
 *   before any error was recorded.
 * @par Ownership
 * Returns no text.
 */
KVDBX_API int kvdbx_failure_class(void);

/**
 * @brief The name of an error code.
 * @param code An error code, ::KVDBX_OK to ::KVDBX_BAD_CONFIG.
 * @par NULL and 0
 * 0 gives "ok".
 * @return "ok", "auth", "auth_expired", "not_found", "rate_limited", "transport",
 * "bad_request", "unsupported", "cancelled", "protocol", "oom", "invalid_arg" or "bad_config";
 * "unknown" for any value outside 0 to 12, negative values included. Never NULL.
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

/**
 * @brief Raises the cancel flag of the flat listing.
 *
 * While the flag is raised, kvdbx_list_next() sends nothing and returns -::KVDBX_CANCELLED;
 * kvdbx_list() lowers it before its request, so a flag raised before a new listing starts is
 * forgotten by it. No request in progress is interrupted, so a flag raised during a
 * request takes effect before the next page. The handler table's list operation pages the same
 * way and is cancelled the same way; the backend table has a cancel flag of the host's instead.
 *
 * The one call that may overlap others: the flag is atomic, so a host's UI thread may raise it
 * while another thread lists, as may a transport callback. It is also safe in a signal
 * handler: it only stores to a lock-free atomic flag, and allocates, locks and records nothing.
 *
 * @par NULL and 0
 * No arguments.
 * @par Result
 * Nothing. Records nothing.
 * @par Ownership
 * Returns no text. May be called at any time from any thread.
 */
KVDBX_API void kvdbx_cancel(void);

/** @} */

/* ---- Listing ---------------------------------------------------------------------------------- */

/**
 * @name Listing
 * A listing fills the entry table: kvdbx_list() decodes the first page into it, each
 * kvdbx_list_next() appends a further page, and the accessors read it by index at any time.
 * Deleted entries are not listed.
 * @{
 */

/**
 * @brief Lists the first page (up to 2000 entries) of a folder into the entry table, replacing
 * it.
 *
 * Lowers the cancel flag before the request. Records ::KVDBX_OK with "ok" on success. When the
 * request fails the entry table is left as it was; when the reply fails to decode the table has
 * been emptied (it may hold the entries before the one that failed) and nothing is left to
 * continue.
 *
 * @param path The folder: a path ("/Photos", or "Photos", which gets a leading '/') or an
 *   "id:" reference; both are sent as they are.
 * @par NULL and 0
 * NULL, "" and "/" list the root.
 * @retval 0 The first page is in the entry table; kvdbx_list_next() gives the next ones.
 * @retval -KVDBX_AUTH No access token is set, or it is empty (nothing sent); or the service
 *   refused it.
 * @retval -KVDBX_OOM Memory ran out.
 * @retval -KVDBX_PROTOCOL The reply is not a listing page ("list result holds invalid text" when
 *   a string in it is not valid text, such as a lone surrogate escape), its "has_more" is not a
 *   boolean, or it says more pages follow without a usable (non-empty) cursor.
 * @retval -KVDBX_INVALID_ARG path is not valid UTF-8 (nothing sent).
 * @retval other The negated code of the failed request (::KVDBX_BAD_CONFIG without a transport,
 *   ::KVDBX_TRANSPORT, ::KVDBX_AUTH_EXPIRED, ::KVDBX_NOT_FOUND, ::KVDBX_RATE_LIMITED,
 *   ::KVDBX_BAD_REQUEST).
 * @par Ownership
 * Returns no text; the entry texts are read with the accessors below.
 */
KVDBX_API int kvdbx_list(const char *path);

/**
 * @brief Appends the next page of the current listing to the entry table.
 *
 * Sends the continuation request with the cursor of the last decoded page (for a table that a
 * search filled, kvdbx_client_search(), the search's continuation "files/search/continue_v2",
 * whose matches are appended as that function says). When the request fails, nothing changes; when the reply fails to decode, the entries before the one that failed
 * have been appended while the cursor still names the same page.
 *
 * @par NULL and 0
 * No arguments.
 * @retval 1 A page was appended and more pages remain.
 * @retval 0 A page was appended and it was the last; or nothing is to be continued (no listing,
 *   or its last page was decoded already): nothing is sent and nothing is recorded.
 * @retval -KVDBX_CANCELLED The cancel flag is raised (kvdbx_cancel()); nothing is sent.
 * @retval -KVDBX_OOM Memory ran out.
 * @retval -KVDBX_PROTOCOL The reply is not a listing page, its "has_more" is not a boolean, or
 *   it says more pages follow without a usable cursor, with the very cursor it was asked for
 *   (a service that stops advancing, "list cursor did not advance"), or with a cursor that this
 *   listing was given before (cursors that go round, "list cursor repeats an earlier page's"):
 *   nothing of it is appended, and calling again asks for the same page. The listing keeps a
 *   64-bit digest (FNV-1a) of each cursor it was given, 8 bytes a page; two cursors with the
 *   same digest, a chance of about one in 2^64 for each pair, would end a listing early with
 *   this error.
 * @retval other The negated code of the failed request, as for kvdbx_list().
 * @par Ownership
 * Returns no text. Texts returned by the accessors before the call stay valid (in a listing
 * with ::KVDBX_LIST_PAGES, until a page replaces the table: see there). Success records
 * nothing.
 */
KVDBX_API int kvdbx_list_next(void);

/**
 * @brief Whether the current listing has further pages, that is, whether kvdbx_list_next() would
 * send a continuation request.
 *
 * Lets a host show progress (the entry count after each page, and whether more follow) without
 * calling kvdbx_list_next(). The state is that of the last page decoded by any face: a backend
 * or handler listing replaces it as it replaces the entry table.
 *
 * @par NULL and 0
 * No arguments.
 * @retval 1 The last decoded page said more pages follow, and its cursor is kept.
 * @retval 0 No listing, its last page was decoded, or the entry table was cleared.
 * @par Ownership
 * Returns no text; records nothing.
 */
KVDBX_API int kvdbx_has_more(void);

/**
 * @brief The number of entries in the entry table.
 * @par NULL and 0
 * No arguments.
 * @return The count; 0 before any listing and after the backend's close.
 * @par Ownership
 * Returns no text.
 */
KVDBX_API int kvdbx_count(void);

/**
 * @brief The name of entry `index` of the entry table: the service's "name", else the last
 * segment of its display path.
 * @param index 0 to kvdbx_count() - 1.
 * @par NULL and 0
 * An index out of range gives "".
 * @return The name. Never NULL.
 * @par Ownership
 * Belongs to the entry table. Appending a page keeps it; it is released by the next fresh
 * listing that reaches the decoder (kvdbx_list(), kvdbx_fuzz_decode_list_json(), a backend or
 * handler listing) and by the backend's close.
 */
KVDBX_API const char *kvdbx_name(int index);

/**
 * @brief Whether entry `index` of the entry table is a folder.
 * @param index 0 to kvdbx_count() - 1.
 * @par NULL and 0
 * An index out of range gives 0.
 * @return 1 for a folder, 0 for a file.
 * @par Ownership
 * Returns no text.
 */
KVDBX_API int kvdbx_is_folder(int index);

/**
 * @brief The size of entry `index` of the entry table, in bytes.
 * @param index 0 to kvdbx_count() - 1.
 * @par NULL and 0
 * An index out of range gives -1.
 * @return The size; -1 for a folder or when the service gave no integer size.
 * @par Ownership
 * Returns no text.
 */
KVDBX_API int64_t kvdbx_size(int index);

/**
 * @brief The service's id of entry `index` of the entry table ("id:...").
 * @param index 0 to kvdbx_count() - 1.
 * @par NULL and 0
 * An index out of range, or an entry without an id, gives "".
 * @return The id. Never NULL.
 * @par Ownership
 * Belongs to the entry table, as for kvdbx_name().
 */
KVDBX_API const char *kvdbx_id(int index);

/**
 * @brief The display path of entry `index` of the entry table (the service's "path_display").
 *
 * Only its last segment, the entry's name, is reliable in case: the service may send the parent
 * part in another case than the folders themselves have. For display, or compared without
 * regard to case; to address the entry, use its locator.
 *
 * @param index 0 to kvdbx_count() - 1.
 * @par NULL and 0
 * An index out of range, or an entry without a display path, gives "".
 * @return The display path. Never NULL.
 * @par Ownership
 * Belongs to the entry table, as for kvdbx_name().
 */
KVDBX_API const char *kvdbx_path_display(int index);

/**
 * @brief The items document of the entry table: every listed entry as one compact JSON text.
 *
 * `{"items":[{"name":...,"path":...,"folder":...,"size":...,"id":...,"path_display":...},...]}`
 * with one object per entry, in table order. "path" is the entry's locator, which kvdbx_locator()
 * accepts: the "id:" reference when the entry has an id, else its "path_lower", else its
 * display path; "folder"
 * is true or false; "size" is -1 for a folder or an unknown size; "id" and "path_display" are
 * left out when the entry has none. The document is written when first asked for after a page
 * was decoded.
 *
 * @par NULL and 0
 * No arguments.
 * @return The document; `{"items":[]}` when nothing is listed, after a first page that failed
 *   to decode, and when the document cannot be written (memory runs out, or an entry's text is
 *   not valid UTF-8). After a further page that failed to decode, it still lists the pages
 *   before. Never NULL.
 * @par Ownership
 * Owned by the library; valid until a page is decoded or the table is cleared (kvdbx_list(),
 * kvdbx_list_next(), kvdbx_fuzz_decode_list_json(), a backend or handler listing, the backend's
 * close).
 */
KVDBX_API const char *kvdbx_result_json(void);

/** @} */

/* ---- Lookup and link -------------------------------------------------------------------------- */

/**
 * @name Lookup and link
 * Independent of the listing: neither touches the entry table or the paging state.
 * @{
 */

/**
 * @brief Reads the metadata of one file or folder.
 *
 * On success each output is written where its pointer is not NULL: the two texts as by snprintf
 * with their sizes (cut without notice; "" when the service gave none). On failure no output is
 * touched. Records ::KVDBX_OK with "ok" on success.
 *
 * @param path A path ("/a/b.txt", or "a/b.txt", which gets a leading '/') or an "id:"
 *   reference.
 * @param size_out Receives the size in bytes; -1 for a folder or an unknown size.
 * @param is_folder_out Receives 1 for a folder, 0 for a file.
 * @param id_out Receives the service's id.
 * @param id_out_size The size of id_out in bytes.
 * @param path_display_out Receives the display path.
 * @param path_display_out_size The size of path_display_out in bytes.
 * @par NULL and 0
 * path NULL, "" and "/" name the root, which has no metadata: -::KVDBX_UNSUPPORTED, nothing
 * sent. Any output pointer may be NULL; a text output of size 0 is not written.
 * @retval 0 The outputs are written.
 * @retval -KVDBX_UNSUPPORTED path names the root.
 * @retval -KVDBX_PROTOCOL The reply is not a metadata object, describes a deleted item, or its
 *   texts could not be copied.
 * @retval -KVDBX_OOM Memory ran out.
 * @retval -KVDBX_INVALID_ARG path is not valid UTF-8 (nothing sent).
 * @retval other The negated code of the failed request (::KVDBX_NOT_FOUND for a missing path;
 *   see kvdbx_list()).
 * @par Ownership
 * The outputs are the caller's; the library keeps no pointer to them.
 */
KVDBX_API int kvdbx_stat(const char *path, int64_t *size_out, int *is_folder_out, char *id_out,
                         uint64_t id_out_size, char *path_display_out,
                         uint64_t path_display_out_size);

/**
 * @brief Obtains a temporary link to a file's content, into buf.
 *
 * After the argument check buf holds "" until the link is copied, so it holds "" on every later
 * failure. path may lie in buf itself: it is read before buf is written. Records ::KVDBX_OK with
 * "ok" on success.
 *
 * Links are kept: the service's link lives four hours, and for the same path (as normalized:
 * "a.txt" and "/a.txt" are one path, "/A.txt" another) the client hands out the link it got
 * less than four hours less ten minutes ago, without a request, from a small table of at most
 * 32 links per client (the least recently used goes). A kept link goes when the client learns
 * that its file changed (a listing, search or stat gives another rev, or lists it as deleted;
 * the client deleted or moved it, or uploaded another rev of it), when the client's
 * credentials are another account's, with kvdbx_client_forget_link() (for a link the host found
 * gone, HTTP 410) and with kvdbx_client_keep_links(c, 0). The same holds for the backend
 * table's locator and the handler table's stream URL, which run on the default client.
 *
 * @param path A path (a missing leading '/' is added) or an "id:" locator, such as the "path"
 *   of an item of kvdbx_result_json().
 * @param buf Receives the link, NUL-terminated.
 * @param buf_size The size of buf in bytes.
 * @par NULL and 0
 * path NULL, "" and "/" are sent as the empty path, the root. A NULL buf or a buf_size
 * of 0 gives -::KVDBX_INVALID_ARG with buf untouched and nothing sent.
 * @retval 0 buf holds the link.
 * @retval -KVDBX_INVALID_ARG buf is NULL, buf_size is 0, the link and its NUL need more than
 *   buf_size bytes, or path is not valid UTF-8.
 * @retval -KVDBX_PROTOCOL The reply holds no "link" string.
 * @retval -KVDBX_OOM Memory ran out.
 * @retval other The negated code of the failed request (see kvdbx_list()).
 * @par Ownership
 * buf is the caller's; the library keeps no pointer to it.
 */
KVDBX_API int kvdbx_locator(const char *path, char *buf, uint64_t buf_size);

/** @} */

/* ---- Decoder entry points (for exercising the decoders in isolation) ------------------------ */

/**
 * @name Decoder entry points
 * For exercising the decoders in isolation (fuzzing, tests); nothing is sent.
 * @{
 */

/**
 * @brief Decodes bytes as one listing page, as kvdbx_list() decodes its reply, replacing the
 * entry table and the paging state.
 *
 * The bytes are read up to len or the first NUL. On failure the code and message are recorded
 * and the table holds the entries before the one that failed; success records nothing. After a
 * page with "has_more" and a "cursor", kvdbx_list_next() continues from it.
 *
 * @param data The bytes of the page.
 * @param len The number of bytes.
 * @par NULL and 0
 * NULL data gives -1 with nothing changed and nothing recorded. A len of 0 decodes the empty
 * text, which fails (::KVDBX_PROTOCOL).
 * @retval 0 The page was decoded.
 * @retval -1 data is NULL, its copy could not be allocated (nothing changed or recorded), or
 *   the page does not decode (::KVDBX_PROTOCOL or ::KVDBX_OOM recorded).
 * @par Ownership
 * The library copies the bytes; data need not outlive the call.
 */
KVDBX_API int kvdbx_fuzz_decode_list_json(const uint8_t *data, uint64_t len);

/**
 * @brief Builds a locator as the decoder does for an entry.
 * @param id The service's id, with or without its "id:" prefix.
 * @param path A path.
 * @par NULL and 0
 * Either argument may be NULL, which counts as "".
 * @return "id:" followed by id when id is not empty (id as it is when it already begins with
 *   "id:"); else a copy of path; else "". NULL when memory runs out. Records nothing.
 * @par Ownership
 * A new text that the caller owns and releases with free().
 */
KVDBX_API char *kvdbx_fuzz_build_locator(const char *id, const char *path);

/** @} */

/* ---- Clients ---------------------------------------------------------------------------------- */

/**
 * @name Clients
 * A client holds everything a caller's requests read and write. Each kvdbx_client_* function
 * below is the flat function of the same name without client_ (kvdbx_client_list() and
 * kvdbx_list(), ...), working on the client given: same arguments after the client, same
 * results, same texts and the same rules for how long a returned text stays valid, counted in
 * calls on that client only. The flat function is that call on kvdbx_default_client().
 *
 * A NULL client is refused without effect: functions that return an int status give
 * -::KVDBX_INVALID_ARG, kvdbx_client_set_io() gives 0, the text accessors give "" (the items
 * document `{"items":[]}`), kvdbx_client_count() gives 0, kvdbx_client_size() gives -1, and
 * nothing is recorded anywhere.
 *
 * Threads: a client is used by one thread at a time, like an SQLite connection in multi-thread
 * mode; it may move from thread to thread between calls. Clients share no state and take no
 * lock, so different clients run fully in parallel. kvdbx_client_cancel() alone may be called
 * while another thread works on the client.
 * @{
 */

/**
 * @brief Makes a new client: no transport, no credentials, an empty entry table, nothing
 * recorded.
 * @par NULL and 0
 * No arguments.
 * @return The client, or NULL when memory runs out.
 * @par Ownership
 * The caller owns the client and releases it with kvdbx_client_free().
 */
KVDBX_API kvdbx_client *kvdbx_client_new(void);

/**
 * @brief Releases a client and every text it owns (credentials, entry table, cursor, items
 * document).
 *
 * Texts the client handed out are released with it. Its transport is not touched: the host
 * releases what it installed (a curl transport, a fixture instance) after the client.
 *
 * @param c The client.
 * @par NULL and 0
 * NULL does nothing; so does the default client, which is never freed.
 * @par Result
 * Nothing.
 * @par Ownership
 * c must not be used again, nor by a thread that might still cancel it.
 */
KVDBX_API void kvdbx_client_free(kvdbx_client *c);

/**
 * @brief The default client: the one the flat API, the storage-backend table and the handler
 * table run on.
 * @par NULL and 0
 * No arguments.
 * @return The same client at every call. Never NULL.
 * @par Ownership
 * The library's; it lives as long as the library and is never freed (kvdbx_client_free()
 * ignores it).
 */
KVDBX_API kvdbx_client *kvdbx_default_client(void);

/** @brief kvdbx_set_io() on client c. */
KVDBX_API int kvdbx_client_set_io(kvdbx_client *c, const kelvaron_io *io);
/** @brief kvdbx_set_token() on client c. */
KVDBX_API void kvdbx_client_set_token(kvdbx_client *c, const char *token);
/** @brief kvdbx_set_refresh() on client c. */
KVDBX_API void kvdbx_client_set_refresh(kvdbx_client *c, const char *refresh_token,
                                        const char *app_key);

/**
 * @brief Loads a settings document into the client, with the access token required, as the
 * backend table's open operation and every handler operation do for the default client.
 *
 * The document is a JSON object with the optional string members "access_token" (required
 * here, not empty), "refresh_token", "app_key", "Path" and "ID"; other members are ignored and
 * only a name's first member counts. Once the text is read as such an object, the five stored
 * values are replaced by the document's (a value it lacks is cleared), also when the access
 * token then turns out to be missing. Success records nothing.
 *
 * @param c The client.
 * @param settings_json The settings document, NUL-terminated.
 * @par NULL and 0
 * A NULL or empty text gives -::KVDBX_BAD_CONFIG ("empty settings") with the stored values
 * kept.
 * @retval 0 The settings are stored.
 * @retval -KVDBX_BAD_CONFIG The text is not a JSON object ("settings not a JSON object"; stored
 *   values kept), holds a NUL or too long a token (stored values kept), or names no access
 *   token ("access_token required").
 * @par Ownership
 * The client copies what it keeps; the text need not outlive the call.
 */
KVDBX_API int kvdbx_client_load_settings(kvdbx_client *c, const char *settings_json);

/** @brief kvdbx_last_error() of client c. */
KVDBX_API const char *kvdbx_client_last_error(const kvdbx_client *c);
/** @brief kvdbx_last_code() of client c. */
KVDBX_API int kvdbx_client_last_code(const kvdbx_client *c);
/** @brief kvdbx_last_http_code() of client c. */
KVDBX_API int kvdbx_client_last_http_code(const kvdbx_client *c);
/** @brief kvdbx_retry_after_s() of client c. */
KVDBX_API int kvdbx_client_retry_after_s(const kvdbx_client *c);
/** @brief kvdbx_last_error_summary() of client c. */
KVDBX_API const char *kvdbx_client_last_error_summary(const kvdbx_client *c);
/** @brief kvdbx_retry_after_given() of client c. */
KVDBX_API int kvdbx_client_retry_after_given(const kvdbx_client *c);
/** @brief kvdbx_failure_class() of client c; ::KVDBX_FAILURE_NONE for NULL. */
KVDBX_API int kvdbx_client_failure_class(const kvdbx_client *c);

/**
 * @brief Raises the client's cancel flag: its listing stops before its next page.
 *
 * While the flag is raised, kvdbx_client_list_next() sends nothing and returns
 * -::KVDBX_CANCELLED, and kvdbx_client_list_all() stops before its next page with the same
 * code. No request in progress is interrupted (a transport of the host's may be: the curl
 * transport has an abort flag of its own).
 *
 * When the flag is lowered: only by the start of a listing on the client
 * (kvdbx_client_list(), kvdbx_client_list_all(), and for the default client kvdbx_list() and
 * the handler table's list), as the very first thing that call does. A cancel that arrives at
 * any later moment of that call, while its first page is requested say, is kept and stops the
 * listing before its second page. A start refused for want of an access token lowers nothing.
 * A cancel raised when the listing has no further page stays raised, without effect, until the
 * next listing start lowers it.
 *
 * @param c The client.
 * @par NULL and 0
 * NULL does nothing.
 * @par Result
 * Nothing. Records nothing.
 * @par Ownership
 * Returns no text. Async-signal-safe, and may be called from any thread while another uses the
 * client (a single lock-free atomic store), and from inside a transport callback.
 */
KVDBX_API void kvdbx_client_cancel(kvdbx_client *c);

/** @brief kvdbx_list() on client c. */
KVDBX_API int kvdbx_client_list(kvdbx_client *c, const char *path);
/** @brief kvdbx_list_next() on client c. */
KVDBX_API int kvdbx_client_list_next(kvdbx_client *c);

/**
 * @brief Lists every page of a folder into the client's entry table: kvdbx_client_list(), then
 * kvdbx_client_list_next() until no page remains, as the handler table's list operation does.
 *
 * @param c The client.
 * @param path The folder, as for kvdbx_list().
 * @par NULL and 0
 * As kvdbx_list().
 * @retval 0 The whole folder is in the entry table; kvdbx_client_result_json() gives its items
 *   document. Records ::KVDBX_OK with "ok".
 * @retval -KVDBX_CANCELLED kvdbx_client_cancel() was called during the listing; the table holds
 *   the pages listed so far.
 * @retval other As kvdbx_list() and kvdbx_list_next(): the table holds the pages listed before
 *   the one that failed.
 * @par Ownership
 * Returns no text; the entry texts are read with the accessors.
 */
KVDBX_API int kvdbx_client_list_all(kvdbx_client *c, const char *path);

/** @brief kvdbx_has_more() of client c. */
KVDBX_API int kvdbx_client_has_more(const kvdbx_client *c);
/** @brief kvdbx_count() of client c. */
KVDBX_API int kvdbx_client_count(const kvdbx_client *c);
/** @brief kvdbx_name() of client c. */
KVDBX_API const char *kvdbx_client_name(const kvdbx_client *c, int index);
/** @brief kvdbx_is_folder() of client c. */
KVDBX_API int kvdbx_client_is_folder(const kvdbx_client *c, int index);
/** @brief kvdbx_size() of client c. */
KVDBX_API int64_t kvdbx_client_size(const kvdbx_client *c, int index);
/** @brief kvdbx_id() of client c. */
KVDBX_API const char *kvdbx_client_id(const kvdbx_client *c, int index);
/** @brief kvdbx_path_display() of client c. */
KVDBX_API const char *kvdbx_client_path_display(const kvdbx_client *c, int index);
/** @brief kvdbx_result_json() of client c. */
KVDBX_API const char *kvdbx_client_result_json(kvdbx_client *c);

/**
 * @brief Writes the object of entry `index` as the items document has it
 * (kvdbx_client_result_json()), so that a host can print a long listing page by page without
 * the whole document: `{"items":[` + the objects of entries 0 to count - 1 joined with ',' +
 * `]}` is that document, byte for byte.
 *
 * @param c The client.
 * @param index 0 to kvdbx_client_count() - 1.
 * @param buf Receives the object and a NUL when they fit in buf_size bytes; else "" when
 *   buf_size is not 0.
 * @param buf_size The size of buf in bytes.
 * @par NULL and 0
 * A NULL client, or an index out of range, gives -::KVDBX_INVALID_ARG. A NULL buf with a
 * buf_size of 0 only measures; a NULL buf with any other size gives -::KVDBX_INVALID_ARG.
 * @return The length of the object's text in bytes, without the NUL: buf holds it when this is
 *   less than buf_size. Records nothing.
 * @retval -KVDBX_INVALID_ARG No such entry, or a NULL buf with a size.
 * @retval -KVDBX_PROTOCOL A text of the entry is not valid UTF-8, which JSON cannot carry (the
 *   items document is then `{"items":[]}`).
 * @par Ownership
 * buf is the caller's; the library keeps no pointer to it.
 */
KVDBX_API int64_t kvdbx_client_item_json(const kvdbx_client *c, int index, char *buf,
                                         uint64_t buf_size);

/** @brief kvdbx_stat() on client c. */
KVDBX_API int kvdbx_client_stat(kvdbx_client *c, const char *path, int64_t *size_out,
                                int *is_folder_out, char *id_out, uint64_t id_out_size,
                                char *path_display_out, uint64_t path_display_out_size);
/** @brief kvdbx_locator() on client c. */
KVDBX_API int kvdbx_client_locator(kvdbx_client *c, const char *path, char *buf,
                                   uint64_t buf_size);

/**
 * @brief Drops the client's kept temporary links of a file (see kvdbx_locator()), so that the
 * next kvdbx_client_locator() asks the service for a new one: for a link that the host found
 * gone (HTTP 410 Gone) or refused before its time.
 *
 * A kept link is dropped when it was asked for with this path (as normalized), or its file has
 * this id ("id:...") or this path (without regard to ASCII case). Sends nothing.
 *
 * @param c The client.
 * @param path A path or an "id:" locator, as passed to kvdbx_client_locator().
 * @par NULL and 0
 * path NULL, "" and "/" name the root, which has no link: nothing is dropped.
 * @return The number of links dropped (0 when none was kept); -::KVDBX_INVALID_ARG for a NULL
 *   client. Records nothing.
 * @par Ownership
 * The dropped links' texts are released (wiped first); texts already copied out stay the
 * caller's.
 */
KVDBX_API int kvdbx_client_forget_link(kvdbx_client *c, const char *path);

/**
 * @brief Switches the keeping of temporary links on (the default of every client) or off.
 *
 * Off, every kvdbx_client_locator() asks the service, as a host that keeps links of its own
 * wants; switching off drops the links kept so far. Sends nothing.
 *
 * @param c The client.
 * @param keep 1 to keep links, 0 to ask for each one anew.
 * @par NULL and 0
 * keep 0 switches off; any other value on.
 * @return 1 when links were kept before the call, 0 when not; -::KVDBX_INVALID_ARG for a NULL
 *   client. Records nothing.
 * @par Ownership
 * Returns no text.
 */
KVDBX_API int kvdbx_client_keep_links(kvdbx_client *c, int keep);

/**
 * @brief Checks that the client's credentials work: the current-account request
 * ("/2/users/get_current_account"), with the token refresh of every request; the reply is not
 * kept.
 *
 * @param c The client.
 * @par NULL and 0
 * No further arguments.
 * @retval 0 The service accepted the credentials. Records nothing.
 * @retval other The negated code of the failed request (::KVDBX_BAD_CONFIG without a transport,
 *   ::KVDBX_AUTH, ::KVDBX_AUTH_EXPIRED, ::KVDBX_TRANSPORT, ...; see kvdbx_list()).
 * @par Ownership
 * Returns no text.
 */
KVDBX_API int kvdbx_client_check(kvdbx_client *c);

/** @} */

/* ---- Logins ---------------------------------------------------------------------------------- */

/**
 * @name Logins
 * Getting a login and keeping it alive: the OAuth 2.0 authorization-code grant with PKCE
 * (RFC 7636, method S256) for an app without a secret, the credentials handed back to the host
 * whenever the library renewed them, revocation, and the account they belong to.
 *
 * A login, step by step: the host makes a code verifier (43 to 128 characters of A-Z a-z 0-9
 * - . _ ~, from a secure random source: 32 random bytes in base64url give 43), writes the
 * authorize URL with kvdbx_client_auth_url() and shows it to the user, who allows the app in a
 * browser and is shown a code (or is sent to the redirect URI with it); the host hands the code
 * and the same verifier to kvdbx_client_auth_exchange(), after which the client holds an access
 * token, a refresh token and the app key. kvdbx_client_credentials() writes them as a settings
 * document for the host to store, and kvdbx_client_load_settings() takes that document back in
 * a later run.
 *
 * The access token lives a few hours; every request renews it with the refresh token when the
 * service rejects it (once per request), and a reply that brings a new refresh token replaces
 * the old one. kvdbx_client_credentials_serial() changes then, so that the host knows to store
 * the credentials again. A reply whose tokens the client could not send (an empty access token,
 * a refresh token too long for the refresh form of 4095 bytes) is refused with
 * ::KVDBX_PROTOCOL when it arrives, and the credentials stay as they were.
 *
 * The host holds the credentials like a password: the access and refresh tokens open the user's
 * files to whoever has them. Store them readable by the user alone (a file of mode 0600, the
 * platform's key store), never log or print them, and wipe copies once they are stored. The
 * library keeps them out of its messages and summaries.
 *
 * The app needs the scopes of the requests it makes: "files.metadata.read" for listings and
 * metadata, "files.content.read" for temporary links, "account_info.read" for the account
 * (kvdbx_client_check(), kvdbx_client_account()). A request refused for a missing scope is not
 * renewed (a renewed token has the same scopes): it fails with ::KVDBX_AUTH, the message
 * "missing scope SCOPE" and the summary "missing_scope/SCOPE".
 *
 * Failures of the token endpoint (a refresh or an exchange): a 429 is ::KVDBX_RATE_LIMITED with
 * the service's hint in kvdbx_retry_after_s(), a status of 500 and above is ::KVDBX_TRANSPORT,
 * each with a message that begins "token endpoint: " ("token endpoint: HTTP 503"): the service
 * is busy, the login is fine, and asking again later mends it. "invalid_grant" is
 * ::KVDBX_AUTH_EXPIRED ("refresh invalid_grant: the login must be renewed"): the refresh token
 * was revoked or has expired, and only a new login mends it. Any other refusal is ::KVDBX_AUTH.
 * The summary of a refusal is the service's "error_description".
 * @{
 */

/**
 * @brief Writes the service's authorize URL for a login with PKCE into buf.
 *
 * The URL is https://www.dropbox.com/oauth2/authorize (the service's web origin, not its API
 * origin) with the parameters client_id (the app key), response_type=code, code_challenge (the
 * base64url form, without padding, of the SHA-256 of the verifier), code_challenge_method=S256,
 * token_access_type=offline (which asks for a refresh token) and redirect_uri when one is
 * given; the app key and the redirect URI are percent-encoded. Sends nothing.
 *
 * @param c The client, which records a failure.
 * @param app_key The app key (the OAuth client id), not empty.
 * @param code_verifier The code verifier: 43 to 128 characters of A-Z a-z 0-9 - . _ ~. The
 *   host keeps it for kvdbx_client_auth_exchange() and shows it to no one.
 * @param redirect_uri Where the service sends the user with the code, as registered for the
 *   app; not empty.
 * @param buf Receives the URL and a NUL.
 * @param buf_size The size of buf; about 200 bytes and the encoded key and URI suffice.
 * @par NULL and 0
 * A NULL redirect_uri leaves the parameter out: the service then shows the code to the user,
 * who copies it into the host. A NULL or empty app key, a NULL verifier or an empty redirect
 * URI is refused.
 * @retval 0 buf holds the URL. Records nothing.
 * @retval -KVDBX_INVALID_ARG An argument is refused ("no app_key", "code_verifier must be 43 to
 *   128 of the characters A-Z a-z 0-9 - . _ ~", "empty redirect_uri"), or buf is NULL or too
 *   small ("buffer too small: the authorize URL needs N bytes"). buf holds "" when it has room.
 * @par Ownership
 * buf is the caller's; the library keeps no pointer to it or to the arguments.
 */
KVDBX_API int kvdbx_client_auth_url(kvdbx_client *c, const char *app_key,
                                    const char *code_verifier, const char *redirect_uri,
                                    char *buf, uint64_t buf_size);

/**
 * @brief Exchanges a login's code for its credentials at the token endpoint.
 *
 * Posts the form grant_type=authorization_code, code, client_id (the app key), code_verifier
 * and, when given, redirect_uri (each percent-encoded) to the token endpoint, without
 * authorization. On success the client holds the reply's access token, its refresh token (none
 * when the reply has none) and the app key, as if set by kvdbx_client_set_token() and
 * kvdbx_client_set_refresh(), and its "expires_in"; kvdbx_client_credentials_serial() changes.
 * A code serves one exchange, a failed one too.
 *
 * @param c The client; its transport carries the request.
 * @param app_key The app key of kvdbx_client_auth_url().
 * @param code The code the user was shown (or the redirect carried), not empty.
 * @param code_verifier The verifier whose challenge the authorize URL carried.
 * @param redirect_uri The redirect URI of the authorize URL, or NULL when it had none.
 * @par NULL and 0
 * As kvdbx_client_auth_url(); a NULL or empty code is refused ("no code"). Nothing is sent for
 * a refused argument.
 * @retval 0 The client holds the new credentials. Records nothing.
 * @retval -KVDBX_AUTH_EXPIRED The service refused the code with "invalid_grant" (wrong, used or
 *   expired, or a verifier that does not match its challenge): "login invalid_grant: the code
 *   was refused, log in again", with the service's "error_description" as the summary.
 * @retval -KVDBX_AUTH Any other refusal ("login failed HTTP 400"), the description as summary.
 * @retval -KVDBX_RATE_LIMITED The token endpoint answered 429 (kvdbx_retry_after_s() gives its
 *   hint).
 * @retval -KVDBX_TRANSPORT No exchange took place, or the token endpoint answered 500 or above.
 * @retval -KVDBX_PROTOCOL The reply is 200 without a usable "access_token" string (missing,
 *   empty, holding a NUL or longer than 8184 bytes: "login response missing access_token"), or
 *   with a "refresh_token" that the client could not send back: one holding a NUL or longer than
 *   8184 bytes ("login response refresh_token unusable"), or one too long for the refresh form,
 *   which carries at most 4095 bytes: "grant_type=refresh_token&refresh_token=" (39 bytes), the
 *   refresh token percent-encoded, "&client_id=" (11 bytes) and the app key percent-encoded
 *   ("login response refresh_token too long for a refresh form of 4095 bytes"). A refresh
 *   refuses such a reply in the same way ("refresh response ...") and keeps the credentials.
 * @retval -KVDBX_INVALID_ARG An argument is refused.
 * @retval other -::KVDBX_BAD_CONFIG without a transport, -::KVDBX_OOM.
 * On any failure the client's credentials are as they were.
 * @par Ownership
 * The client copies what it keeps; the arguments need not outlive the call.
 */
KVDBX_API int kvdbx_client_auth_exchange(kvdbx_client *c, const char *app_key, const char *code,
                                         const char *code_verifier, const char *redirect_uri);

/**
 * @brief Writes the client's current credentials as a settings document that
 * kvdbx_client_load_settings() accepts.
 *
 * The document is a compact JSON object with, in this order, "access_token" (when the client
 * has a non-empty one), "refresh_token" and "app_key" (when set), and "expires_in", the access
 * token's lifetime in seconds as the service last gave it (when it gave one; loading the
 * document keeps it, so that a document written again after loading is the same text). A
 * host stores it after a login, and again whenever kvdbx_client_credentials_serial() has
 * changed since it last stored it.
 *
 * The document holds the tokens: the host keeps it like a password (see the group's text) and
 * wipes buf once it is stored.
 *
 * @param c The client.
 * @param buf Receives the document and a NUL.
 * @param buf_size The size of buf: 16384 bytes hold any credentials the service issues.
 * @par NULL and 0
 * A NULL buf, or a size of 0, is too small.
 * @retval 0 buf holds the document. Records nothing.
 * @retval -KVDBX_INVALID_ARG buf is too small ("buffer too small: the credentials need N
 *   bytes"); buf holds "" when it has room.
 * @retval -KVDBX_BAD_CONFIG A credential set through a setter is not valid UTF-8, which JSON
 *   cannot carry; buf holds "".
 * @par Ownership
 * buf is the caller's; the library keeps no pointer to it.
 */
KVDBX_API int kvdbx_client_credentials(kvdbx_client *c, char *buf, uint64_t buf_size);

/**
 * @brief A number that changes whenever the library itself replaces a credential of the
 * client: a refresh that brings a new access token (or refresh token, or lifetime), an
 * exchange, a revocation.
 *
 * A host reads it after storing the credentials and compares it after its requests: when it
 * differs, the credentials are to be stored again. The setters and kvdbx_client_load_settings()
 * leave it as it is (the host knows what it set itself); a failed refresh or exchange leaves it
 * too.
 *
 * @param c The client.
 * @par NULL and 0
 * A NULL client gives 0.
 * @return The serial: 0 for a new client, then counting up (wrapping after 2^32 changes).
 * @par Ownership
 * Returns no text; records nothing.
 */
KVDBX_API uint32_t kvdbx_client_credentials_serial(const kvdbx_client *c);

/**
 * @brief Revokes the client's access token at the service ("/2/auth/token/revoke"), with the
 * refresh of every request: the service then disables the refresh token too, and every access
 * token made from it.
 *
 * On success the client forgets its access and refresh tokens (the app key stays), and
 * kvdbx_client_credentials_serial() changes; the host then deletes what it stored.
 *
 * @param c The client.
 * @par NULL and 0
 * No further arguments.
 * @retval 0 The token is revoked. Records nothing.
 * @retval -KVDBX_AUTH The client has no access token ("no access_token"; nothing sent), or the
 *   service refused it (revoked already, say).
 * @retval other The negated code of the failed request, as for kvdbx_list(); the credentials
 *   are kept, and the revocation can be tried again.
 * @par Ownership
 * Returns no text.
 */
KVDBX_API int kvdbx_client_revoke(kvdbx_client *c);

/**
 * @brief The display name and e-mail address of the account the credentials belong to: the
 * current-account request ("/2/users/get_current_account"), with the refresh of every request,
 * like kvdbx_client_check().
 *
 * @param c The client.
 * @param name_buf Receives the account's "display_name" and a NUL ("" when the reply has none).
 * @param name_size The size of name_buf.
 * @param email_buf Receives the account's "email" and a NUL ("" when the reply has none).
 * @param email_size The size of email_buf.
 * @par NULL and 0
 * A size of 0 leaves that text out (the buffer may then be NULL). Both 0 make the call a
 * kvdbx_client_check().
 * @retval 0 The buffers hold the texts. Records nothing.
 * @retval -KVDBX_INVALID_ARG A text does not fit its buffer, or a buffer is NULL with a size;
 *   both buffers hold "". 256 bytes hold any name or address the service allows.
 * @retval -KVDBX_PROTOCOL The reply is not an object, or a text holds a NUL.
 * @retval other The negated code of the failed request, as for kvdbx_client_check(); a missing
 *   scope is -::KVDBX_AUTH with the summary "missing_scope/account_info.read".
 * On any failure the buffers with room hold "".
 * @par Ownership
 * The buffers are the caller's; the library keeps no pointer to them.
 */
KVDBX_API int kvdbx_client_account(kvdbx_client *c, char *name_buf, uint64_t name_size,
                                   char *email_buf, uint64_t email_size);

/** @} */

/* ---- Changes ---------------------------------------------------------------------------------- */

/**
 * @name Changes
 * What tells a host whether an item changed and whether a file is the same: the texts the
 * service gives of each entry (its "rev", "content_hash", "client_modified" and
 * "server_modified", and whether its bytes can be downloaded), listings that take the whole
 * tree at once or keep deleted entries, and cursors with which a host that keeps a mirror or a
 * cache learns what changed since its last listing:
 *
 * 1. list the folder (kvdbx_client_list_with() with ::KVDBX_LIST_DELETED, paging with
 *    kvdbx_client_list_next()), then store kvdbx_client_cursor(); or, without listing, store
 *    the cursor of kvdbx_client_latest_cursor();
 * 2. wait for a change with kvdbx_client_longpoll(), honouring the wait it asks for;
 * 3. list what changed with kvdbx_client_list_changes() from the stored cursor (and
 *    kvdbx_client_list_next()): added and modified entries with their metadata, deleted ones
 *    marked by kvdbx_client_is_deleted(); store the new kvdbx_client_cursor() and go to 2.
 *
 * A stored cursor that the service no longer continues fails with -::KVDBX_BAD_REQUEST, the
 * message "cursor reset: list the folder afresh" and a kvdbx_client_last_error_summary() that
 * begins with "reset/": the host lists the folder afresh (step 1).
 *
 * The texts are the service's as it sent them, and only in the form it documents: a rev is at
 * least 9 lower-case hexadecimal digits; a content hash is 64 lower-case hexadecimal digits (see
 * "Content hash" below); a time is RFC 3339 in UTC in the form "2015-05-12T15:50:38Z" (whole
 * seconds, upper-case 'T' and 'Z', a date that exists). A text that is absent, or not of its
 * form, reads as "". None of these fields is in the items document or the backend record, which
 * stay as they are. The texts an index accessor returns belong to the entry table, as for
 * kvdbx_name().
 * @{
 */

/** @brief kvdbx_client_list_with() flag: the whole tree below the folder in one paged listing
 *  (the service's "recursive"). The entries' display paths say where each lies. */
#define KVDBX_LIST_RECURSIVE 1u
/** @brief kvdbx_client_list_with() and kvdbx_client_latest_cursor() flag: deleted entries are
 *  kept, marked by kvdbx_client_is_deleted(), instead of being passed over (the service's
 *  "include_deleted"). */
#define KVDBX_LIST_DELETED 2u
/** @brief kvdbx_client_list_with() flag: each page of the listing replaces the entry table
 *  instead of being appended, so that a listing of any size holds one page (up to 2000 entries)
 *  at a time. Shapes only the table, not the request.
 *
 *  Each kvdbx_client_list_next() that succeeds leaves the next page alone in the table: the
 *  index accessors, kvdbx_client_count() and kvdbx_client_item_json() address that page from
 *  index 0, kvdbx_client_result_json() describes it, and the previous page's texts are released
 *  (texts an accessor returned before the call are valid until it succeeds). Paging is as
 *  without the flag: the cursor, kvdbx_client_has_more(), the cancel flag, and the refusal of a
 *  page whose cursor does not advance or repeats one that any earlier page of the listing gave.
 *  A page that fails, whether its request, its paging state or one of its entries, changes
 *  nothing: the table, cursor and document still hold the previous page whole, and calling
 *  again asks for the same page. Not for kvdbx_client_latest_cursor(), which refuses it. */
#define KVDBX_LIST_PAGES 4u

/**
 * @brief Lists the first page of a folder with options into the entry table, as
 * kvdbx_client_list() does.
 *
 * The request is the folder's listing with "recursive" and "include_deleted" set as the flags
 * say; kvdbx_client_list_next() pages on under the same flags. With ::KVDBX_LIST_RECURSIVE the
 * service lists the folder itself first (not the root), then every entry below it, each folder
 * before its contents; with ::KVDBX_LIST_DELETED deleted entries are in the table with their
 * name, locator and display path, no size, kvdbx_client_is_deleted() 1 and
 * kvdbx_client_is_downloadable() 0. The items document lists every entry of the table, deleted
 * ones included, in its usual members.
 *
 * @param c The client.
 * @param path The folder, as for kvdbx_list().
 * @param flags 0, or ::KVDBX_LIST_RECURSIVE, ::KVDBX_LIST_DELETED and ::KVDBX_LIST_PAGES
 *   combined with |.
 * @par NULL and 0
 * path as for kvdbx_list(). flags 0 is kvdbx_client_list(), the same request to the byte; so is
 *   ::KVDBX_LIST_PAGES alone.
 * @retval 0 The first page is in the entry table. Records ::KVDBX_OK with "ok".
 * @retval -KVDBX_INVALID_ARG flags holds a bit other than these three ("unknown listing flags"),
 *   or path is not valid UTF-8; nothing sent.
 * @retval other As kvdbx_list().
 * @par Ownership
 * Returns no text; the entry texts are read with the accessors.
 */
KVDBX_API int kvdbx_client_list_with(kvdbx_client *c, const char *path, uint32_t flags);

/**
 * @brief The "rev" of entry `index` of the client's entry table: the service's revision of a
 * file, which changes with every change of its content.
 * @param c The client.
 * @param index 0 to kvdbx_client_count() - 1.
 * @par NULL and 0
 * An index out of range, a folder, a deleted entry, or a rev absent or not of its form, gives "".
 * @return The rev. Never NULL.
 * @par Ownership
 * Belongs to the entry table, as for kvdbx_name().
 */
KVDBX_API const char *kvdbx_client_rev(const kvdbx_client *c, int index);

/**
 * @brief The "content_hash" of entry `index`: 64 lower-case hexadecimal digits, to compare
 * with a kvdbx_content_hasher's hash of the bytes a host holds or downloaded.
 * @param c The client.
 * @param index 0 to kvdbx_client_count() - 1.
 * @par NULL and 0
 * As for kvdbx_client_rev(): "" when there is none in its form.
 * @return The hash. Never NULL.
 * @par Ownership
 * Belongs to the entry table, as for kvdbx_name().
 */
KVDBX_API const char *kvdbx_client_content_hash(const kvdbx_client *c, int index);

/**
 * @brief The "client_modified" time of entry `index`: when the file was last modified where it
 * was uploaded from, as its uploader said ("2015-05-12T15:50:38Z", UTC).
 * @param c The client.
 * @param index 0 to kvdbx_client_count() - 1.
 * @par NULL and 0
 * As for kvdbx_client_rev(): "" when there is none in its form.
 * @return The time. Never NULL.
 * @par Ownership
 * Belongs to the entry table, as for kvdbx_name().
 */
KVDBX_API const char *kvdbx_client_client_modified(const kvdbx_client *c, int index);

/**
 * @brief The "server_modified" time of entry `index`: when the service last stored a change of
 * the file, in the form of kvdbx_client_client_modified().
 * @param c The client.
 * @param index 0 to kvdbx_client_count() - 1.
 * @par NULL and 0
 * As for kvdbx_client_rev(): "" when there is none in its form.
 * @return The time. Never NULL.
 * @par Ownership
 * Belongs to the entry table, as for kvdbx_name().
 */
KVDBX_API const char *kvdbx_client_server_modified(const kvdbx_client *c, int index);

/**
 * @brief Whether the bytes of entry `index` can be downloaded: 0 only when the service says so
 * ("is_downloadable": false, as for documents that exist only on the service), and for deleted
 * entries.
 * @param c The client.
 * @param index 0 to kvdbx_client_count() - 1.
 * @par NULL and 0
 * An index out of range gives 0.
 * @return 1 or 0. Folders give 1: the service says nothing of them.
 * @par Ownership
 * Returns no text.
 */
KVDBX_API int kvdbx_client_is_downloadable(const kvdbx_client *c, int index);

/**
 * @brief Whether entry `index` is a deleted entry (a listing with ::KVDBX_LIST_DELETED, or the
 * changes since a cursor).
 * @param c The client.
 * @param index 0 to kvdbx_client_count() - 1.
 * @par NULL and 0
 * An index out of range gives 0.
 * @return 1 for an entry the service lists as deleted, else 0.
 * @par Ownership
 * Returns no text.
 */
KVDBX_API int kvdbx_client_is_deleted(const kvdbx_client *c, int index);

/**
 * @brief The "rev" of the item of the client's last kvdbx_client_stat().
 *
 * kvdbx_client_stat() (and for the default client kvdbx_stat() and the backend table's stat)
 * keeps the texts that its outputs do not carry; these five accessors read them. Every stat
 * replaces them: after a stat that failed, the texts read "" and
 * kvdbx_client_stat_is_downloadable() gives 0.
 *
 * @param c The client.
 * @par NULL and 0
 * "" before any stat, after a failed one, for a folder, or when the rev is absent or not of its
 * form.
 * @return The rev. Never NULL.
 * @par Ownership
 * Belongs to the client; valid until its next stat, kvdbx_client_free() included.
 */
KVDBX_API const char *kvdbx_client_stat_rev(const kvdbx_client *c);
/** @brief The "content_hash" of the last stat's file; as kvdbx_client_stat_rev(). */
KVDBX_API const char *kvdbx_client_stat_content_hash(const kvdbx_client *c);
/** @brief The "client_modified" time of the last stat's file; as kvdbx_client_stat_rev(). */
KVDBX_API const char *kvdbx_client_stat_client_modified(const kvdbx_client *c);
/** @brief The "server_modified" time of the last stat's file; as kvdbx_client_stat_rev(). */
KVDBX_API const char *kvdbx_client_stat_server_modified(const kvdbx_client *c);
/** @brief Whether the last stat's item can be downloaded: as kvdbx_client_is_downloadable(),
 *  and 0 before any stat and after a failed one. */
KVDBX_API int kvdbx_client_stat_is_downloadable(const kvdbx_client *c);

/**
 * @brief Downloads a file's content, handing its bytes to write as they arrive
 * ("files/download" on the content host, https://content.dropboxapi.com).
 *
 * One request: a POST without a body, the file named by the header "Dropbox-API-Arg:
 * {"path":LOCATOR}" (the path normalized as for kvdbx_stat(), every character outside ASCII
 * written as a \\uXXXX escape), and "Range: bytes=OFFSET-" when offset is above 0, which the
 * service must answer with 206. The bytes never lie whole in memory: each piece goes to write.
 * The reply's "Dropbox-API-Result" header is the file's metadata, which the stat accessors
 * (kvdbx_client_stat_rev(), kvdbx_client_stat_content_hash(), ...) read afterwards, as after a
 * kvdbx_client_stat(); it is decoded before the first byte is written. A rejected access token
 * is renewed and the request sent again once, as for every request; nothing is written before.
 * Needs a ::kvdbx_transport: a ::kelvaron_io cannot carry it. Records ::KVDBX_OK with "ok" on
 * success.
 *
 * @param c The client.
 * @param path A path or an "id:" locator of a file.
 * @param offset The first byte wanted: 0 for the whole file, the length already held to resume.
 * @param write Receives each piece (ctx, the bytes, their number, never 0); a non-zero return
 *   stops the download.
 * @param ctx Passed unchanged to write.
 * @par NULL and 0
 * A NULL c, path NULL, "" or "/", a negative offset or a NULL write give -::KVDBX_INVALID_ARG
 * with nothing sent. With a shared link set (kvdbx_client_set_shared_link()) the path is inside
 * the link, "/" (or NULL or "") its linked file, and the request is
 * "/2/sharing/get_shared_link_file".
 * @retval 0 Every byte from offset on went to write; the stat accessors describe the file.
 * @retval -KVDBX_UNSUPPORTED Only a ::kelvaron_io is installed; nothing sent.
 * @retval -KVDBX_BAD_CONFIG No transport is installed; nothing sent.
 * @retval -KVDBX_CANCELLED write returned non-zero.
 * @retval -KVDBX_PROTOCOL An offset above 0 was answered with 200 (the whole file) instead of
 *   206, an offset of 0 with 206, or a success without a usable "Dropbox-API-Result": nothing
 *   written.
 * @retval -KVDBX_INVALID_ARG An argument is refused, path is not valid UTF-8, or the access
 *   token holds a control character, which a header cannot carry (nothing sent).
 * @retval other The negated code of the failed request, mapped as for any request
 *   (::KVDBX_NOT_FOUND for a missing path, ::KVDBX_BAD_REQUEST for a folder or an offset past
 *   the end (HTTP 416), ::KVDBX_RATE_LIMITED, ::KVDBX_TRANSPORT, ...); what was written
 *   before a transport failed is the file's start, from which a later call resumes.
 * @par Ownership
 * The pieces are valid only during write's call. The library keeps no pointer to path or ctx.
 * After a download that failed once its bytes had begun, the stat accessors still describe the
 * file (its rev tells a later resume whether the file changed); after any other failure they
 * read "" as after a failed stat.
 */
KVDBX_API int kvdbx_client_download(kvdbx_client *c, const char *path, int64_t offset,
                                    int (*write)(void *ctx, const void *data, size_t size),
                                    void *ctx);

/**
 * @brief The cursor of the client's last decoded page: after the last page of a listing, the
 * cursor to store, from which kvdbx_client_list_changes() lists what changed since.
 * @param c The client.
 * @par NULL and 0
 * "" when no page is decoded, its reply had no cursor, or the table was cleared.
 * @return The cursor. Never NULL.
 * @par Ownership
 * Belongs to the client; valid until the next page is decoded or the table cleared. A host
 * that stores it copies it.
 */
KVDBX_API const char *kvdbx_client_cursor(const kvdbx_client *c);

/**
 * @brief The cursor of a folder as it is now, without listing it ("get_latest_cursor"): the
 * changes after this moment are what kvdbx_client_list_changes() gives from it.
 *
 * After the argument check buf holds "" until the cursor is copied. Records ::KVDBX_OK with
 * "ok" on success.
 *
 * @param c The client.
 * @param path The folder, as for kvdbx_list().
 * @param flags As for kvdbx_client_list_with(): the changes from the cursor cover the whole tree
 *   with ::KVDBX_LIST_RECURSIVE, and include deleted entries with ::KVDBX_LIST_DELETED (both
 *   are always sent, as true or false). ::KVDBX_LIST_PAGES, which shapes a listing's table and
 *   not what a cursor covers, is an unknown bit here.
 * @param buf Receives the cursor, NUL-terminated.
 * @param buf_size The size of buf in bytes.
 * @par NULL and 0
 * path NULL, "" and "/" name the root. A NULL buf or a buf_size of 0 gives
 * -::KVDBX_INVALID_ARG ("bad buffer") with buf untouched and nothing sent.
 * @retval 0 buf holds the cursor.
 * @retval -KVDBX_INVALID_ARG The buffer is refused, the cursor and its NUL need more than
 *   buf_size bytes ("cursor buffer too small"), flags holds an unknown bit, or path is not
 *   valid UTF-8.
 * @retval -KVDBX_PROTOCOL The reply holds no cursor, or an empty one.
 * @retval other The negated code of the failed request (see kvdbx_list()).
 * @par Ownership
 * buf is the caller's; the library keeps no pointer to it.
 */
KVDBX_API int kvdbx_client_latest_cursor(kvdbx_client *c, const char *path, uint32_t flags,
                                         char *buf, uint64_t buf_size);

/**
 * @brief Lists what changed since a stored cursor into the entry table, replacing it: the
 * first page of the continuation from the cursor; kvdbx_client_list_next() gives the others.
 *
 * Added and modified entries come with their metadata; deleted entries (for a cursor made with
 * ::KVDBX_LIST_DELETED) are kept and marked by kvdbx_client_is_deleted(). After the last page,
 * kvdbx_client_cursor() is the cursor to store for the next time. Starts a listing as
 * kvdbx_client_list() does: lowers the cancel flag first, and refuses a missing access token.
 *
 * @param c The client.
 * @param cursor The stored cursor (kvdbx_client_cursor(), kvdbx_client_latest_cursor()).
 * @par NULL and 0
 * A NULL or empty cursor gives -::KVDBX_INVALID_ARG ("no cursor"), nothing sent.
 * @retval 0 The first page of changes is in the entry table. Records ::KVDBX_OK with "ok".
 * @retval -KVDBX_BAD_REQUEST The service no longer continues the cursor: the message is
 *   "cursor reset: list the folder afresh" and the summary begins with "reset/"; list the folder
 *   afresh. Any other conflict keeps "conflict".
 * @retval -KVDBX_INVALID_ARG The cursor is missing or not valid UTF-8.
 * @retval other As kvdbx_list().
 * @par Ownership
 * The library copies the cursor into its request; it need not outlive the call.
 */
KVDBX_API int kvdbx_client_list_changes(kvdbx_client *c, const char *cursor);

/**
 * @brief Waits until something changes below a stored cursor's folder, or timeout_s passes
 * ("files/list_folder/longpoll" on the notify host, https://notify.dropboxapi.com).
 *
 * The request carries no authorization (the notify host refuses one), only the cursor and the
 * time-out: it needs a transport but no access token, and there is no token refresh. The
 * service may hold the reply timeout_s seconds and up to 90 s more; the transport must allow it
 * that long (see ::kelvaron_io). A change is learnt, not listed: list it with
 * kvdbx_client_list_changes() from the same cursor. Records ::KVDBX_OK with "ok" on success.
 *
 * @param c The client.
 * @param cursor The stored cursor.
 * @param timeout_s How long the service may wait, 30 to 480 seconds.
 * @param changes_out Receives 1 when something changed, 0 when the time passed without one.
 * @param backoff_s_out Receives the seconds the service asks the host to wait before its next
 *   long-poll (its "backoff", 0 to 86400, more is cut to 86400), 0 when it asks for none.
 * @par NULL and 0
 * Either output may be NULL; both are set to 0 first. A NULL or empty cursor gives
 * -::KVDBX_INVALID_ARG ("no cursor"), nothing sent.
 * @retval 0 The outputs are written.
 * @retval -KVDBX_INVALID_ARG The cursor is missing or not valid UTF-8, or timeout_s is outside
 *   30 to 480 ("longpoll timeout must be 30 to 480 seconds"); nothing sent.
 * @retval -KVDBX_BAD_REQUEST A reset cursor (as for kvdbx_client_list_changes()), or another
 *   refusal.
 * @retval -KVDBX_PROTOCOL The reply holds no boolean "changes".
 * @retval other The negated code of the failed request (::KVDBX_BAD_CONFIG without a
 *   transport, ::KVDBX_TRANSPORT, ::KVDBX_RATE_LIMITED, ...).
 * @par Ownership
 * Returns no text; the library keeps no pointer to the outputs.
 */
KVDBX_API int kvdbx_client_longpoll(kvdbx_client *c, const char *cursor, int timeout_s,
                                    int *changes_out, int *backoff_s_out);

/** @} */

/* ---- Writing ---------------------------------------------------------------------------------- */

/**
 * @name Writing: folders made, deleted, moved and copied
 * Each call sends one request to the service ("files/create_folder_v2", "files/delete_v2",
 * "files/move_v2", "files/copy_v2"), renewing a rejected access token once as every request
 * does, and works through either transport record. On success the item that the service names
 * in its result (the new folder, the deleted, moved or copied item) is what the stat accessors
 * read (kvdbx_client_stat_path_display(), kvdbx_client_stat_rev(), ...), as after a
 * kvdbx_client_stat(), and ::KVDBX_OK is recorded with "ok". Every call replaces what the last
 * stat kept, a failed one included.
 *
 * A write the service refuses is told apart: ::KVDBX_CONFLICT when something is in the way,
 * ::KVDBX_RATE_LIMITED for too many write operations (kvdbx_client_retry_after_s() gives the
 * wait: the reply's, its Retry-After header's, or 1 second), ::KVDBX_BAD_REQUEST for the other
 * refusals, and kvdbx_client_write_failure() gives the kind of each.
 * @{
 */

/** @brief The kinds of a refused write, as kvdbx_client_write_failure() tells them. */
enum {
  /** The last recorded error is no write refusal (or nothing failed). */
  KVDBX_WRITE_NONE = 0,
  /** Something is in the way, of a kind the service did not name (::KVDBX_CONFLICT). */
  KVDBX_WRITE_CONFLICT = 1,
  /** A file is in the way (::KVDBX_CONFLICT). */
  KVDBX_WRITE_CONFLICT_FILE = 2,
  /** A folder is in the way (::KVDBX_CONFLICT). */
  KVDBX_WRITE_CONFLICT_FOLDER = 3,
  /** A file stands where a parent folder was to be made (::KVDBX_CONFLICT). */
  KVDBX_WRITE_CONFLICT_FILE_ANCESTOR = 4,
  /** The account may not write there (::KVDBX_BAD_REQUEST, "no write permission"). */
  KVDBX_WRITE_NO_PERMISSION = 5,
  /** The account has no room for it (::KVDBX_BAD_REQUEST, "insufficient space"). */
  KVDBX_WRITE_INSUFFICIENT_SPACE = 6,
  /** The service does not take the name (::KVDBX_BAD_REQUEST, "disallowed name"). */
  KVDBX_WRITE_DISALLOWED_NAME = 7,
  /** Too many writes at once in the account (::KVDBX_RATE_LIMITED): try again after the
   *  wait. */
  KVDBX_WRITE_TOO_MANY_OPERATIONS = 8,
  /** A folder would be moved into itself (::KVDBX_BAD_REQUEST, "folder moved into itself"). */
  KVDBX_WRITE_INTO_ITSELF = 9
};

/** @brief Flag of the writing calls: when the target is in the way, the service picks a free
 *  name beside it ("a (1).txt") instead of refusing; the stat accessors give the name taken. */
#define KVDBX_WRITE_AUTORENAME 1u

/**
 * @brief The kind of the client's last recorded error when it is a refused write.
 * @param c The client.
 * @par NULL and 0
 * A NULL c gives ::KVDBX_WRITE_NONE.
 * @return One of the KVDBX_WRITE_* kinds; ::KVDBX_WRITE_NONE when the last recorded error is
 *   of another cause. Every recorded error replaces it.
 * @par Ownership
 * Records nothing.
 */
KVDBX_API int kvdbx_client_write_failure(const kvdbx_client *c);

/**
 * @brief Makes a folder ("files/create_folder_v2").
 * @param c The client.
 * @param path The folder's path; its missing parents are made too.
 * @param flags 0 or ::KVDBX_WRITE_AUTORENAME.
 * @par NULL and 0
 * A NULL c, path NULL, "" or "/" give -::KVDBX_INVALID_ARG with nothing sent.
 * @retval 0 The folder was made; the stat accessors describe it.
 * @retval -KVDBX_CONFLICT Something is in the way: an existing folder
 *   (::KVDBX_WRITE_CONFLICT_FOLDER), a file, a file where a parent was to be.
 * @retval -KVDBX_RATE_LIMITED Too many write operations (or HTTP 429).
 * @retval -KVDBX_BAD_REQUEST No write permission, insufficient space, a disallowed name, or
 *   another refusal.
 * @retval -KVDBX_INVALID_ARG path is refused or not valid UTF-8.
 * @retval other The negated code of the failed request, mapped as for any request
 *   (::KVDBX_AUTH, ::KVDBX_TRANSPORT, ::KVDBX_PROTOCOL for a result without metadata, ...).
 * @par Ownership
 * The library keeps no pointer to path.
 */
KVDBX_API int kvdbx_client_create_folder(kvdbx_client *c, const char *path, uint32_t flags);

/**
 * @brief Deletes a file or a folder with everything in it ("files/delete_v2").
 * @param c The client.
 * @param path The item's path or "id:" locator.
 * @param parent_rev The rev the file must still have, or NULL (or "") to delete whatever is
 *   there; a file whose rev differs is not deleted (::KVDBX_CONFLICT).
 * @par NULL and 0
 * A NULL c, path NULL, "" or "/" give -::KVDBX_INVALID_ARG with nothing sent.
 * @retval 0 The item was deleted; the stat accessors describe what it was.
 * @retval -KVDBX_NOT_FOUND Nothing is at path.
 * @retval -KVDBX_CONFLICT The file's rev is not parent_rev.
 * @retval -KVDBX_RATE_LIMITED Too many write operations (or HTTP 429).
 * @retval -KVDBX_BAD_REQUEST No write permission, or another refusal (too many files).
 * @retval other As for kvdbx_client_create_folder().
 * @par Ownership
 * The library keeps no pointer to path or parent_rev.
 */
KVDBX_API int kvdbx_client_delete(kvdbx_client *c, const char *path, const char *parent_rev);

/**
 * @brief Moves (renames) a file or a folder ("files/move_v2").
 * @param c The client.
 * @param from The item's path or "id:" locator.
 * @param to Its new path.
 * @param flags 0 or ::KVDBX_WRITE_AUTORENAME.
 * @par NULL and 0
 * A NULL c, from or to NULL, "" or "/" give -::KVDBX_INVALID_ARG with nothing sent.
 * @retval 0 Moved; the stat accessors describe the item at its new place.
 * @retval -KVDBX_NOT_FOUND Nothing is at from.
 * @retval -KVDBX_CONFLICT Something is at to.
 * @retval -KVDBX_BAD_REQUEST A folder moved into itself (::KVDBX_WRITE_INTO_ITSELF), no write
 *   permission, insufficient space, a disallowed name, or another refusal.
 * @retval -KVDBX_RATE_LIMITED Too many write operations (or HTTP 429).
 * @retval other As for kvdbx_client_create_folder().
 * @par Ownership
 * The library keeps no pointer to from or to.
 */
KVDBX_API int kvdbx_client_move(kvdbx_client *c, const char *from, const char *to,
                                uint32_t flags);

/** @brief Copies a file or a folder ("files/copy_v2"); as kvdbx_client_move(), from stays. */
KVDBX_API int kvdbx_client_copy(kvdbx_client *c, const char *from, const char *to,
                                uint32_t flags);

/**
 * @brief The "path_display" of the item that the last stat, download or write described.
 * @param c The client.
 * @par NULL and 0
 * "" for a NULL c, before any of them, after a failed one, or when the service sent none.
 * @return The path. Never NULL.
 * @par Ownership
 * Belongs to the client; valid as kvdbx_client_stat_rev()'s text.
 */
KVDBX_API const char *kvdbx_client_stat_path_display(const kvdbx_client *c);
/** @brief The "id" of that item; as kvdbx_client_stat_path_display(). */
KVDBX_API const char *kvdbx_client_stat_id(const kvdbx_client *c);
/** @brief The size of that file in bytes; -1 for a folder, a NULL c, before any stat and
 *  after a failed one. */
KVDBX_API int64_t kvdbx_client_stat_size(const kvdbx_client *c);
/** @brief 1 when that item is a folder; 0 otherwise, for a NULL c and after a failed one. */
KVDBX_API int kvdbx_client_stat_is_folder(const kvdbx_client *c);

/** @} */

/* ---- Uploads ---------------------------------------------------------------------------------- */

/**
 * @name Uploads
 * A file goes up piece by piece through an upload handle, so that a host never holds more than
 * one piece: kvdbx_upload_new() makes the handle, kvdbx_upload_append() sends a piece of a
 * multiple of ::KVDBX_UPLOAD_PIECE bytes, kvdbx_upload_finish() the last piece (of any size,
 * none included) and stores the file. A file given whole to kvdbx_upload_finish() goes in one
 * request ("files/upload"); the first append starts an upload session
 * ("files/upload_session/start"), the next ones append to it
 * ("files/upload_session/append_v2"), and finish commits it ("files/upload_session/finish").
 *
 * Every request goes to the content host (https://content.dropboxapi.com) with its argument as
 * JSON in the "Dropbox-API-Arg" header (ASCII: every other character as a \\uXXXX escape),
 * "Content-Type: application/octet-stream", the piece as the body, and the piece's content hash
 * (as kvdbx_content_hasher computes it) as "content_hash", which the service checks. The
 * library hashes the whole file too, from the pieces it is given, and compares the result's
 * "content_hash" with it. Needs a ::kvdbx_transport. A rejected access token is renewed and the
 * request sent again once.
 *
 * Resuming: the session's id and the offset the service holds are readable
 * (kvdbx_upload_session_id(), kvdbx_upload_offset()); a host may store them and, within the
 * service's 7 days, continue with kvdbx_upload_resume(). A request that failed (a dropped
 * connection) may simply be sent again: when the service answers that it already holds more
 * ("incorrect_offset"), the handle moves to the service's "correct_offset" and sends only what
 * the service lacks.
 *
 * Errors are recorded on the handle's client. A handle is used by one thread at a time, with
 * its client.
 * @{
 */

/** @brief An upload in progress; made by kvdbx_upload_new(), released by kvdbx_upload_free(). */
typedef struct kvdbx_upload kvdbx_upload;

/** @brief The size of which an appended piece is a multiple: 4 MiB. */
#define KVDBX_UPLOAD_PIECE 4194304u
/** @brief The most bytes one request carries: 150 MiB. */
#define KVDBX_UPLOAD_MAX_REQUEST 157286400u

/** @brief Modes of kvdbx_upload_options::mode. */
enum {
  /** An existing file is a conflict (::KVDBX_CONFLICT); the default. */
  KVDBX_UPLOAD_ADD = 0,
  /** An existing file is replaced. */
  KVDBX_UPLOAD_OVERWRITE = 1,
  /** The file is replaced only while it has the rev kvdbx_upload_options::rev, else a
   *  conflict. */
  KVDBX_UPLOAD_UPDATE = 2
};

/** @brief How an upload stores its file. A sized record: zero it, set struct_size. */
typedef struct kvdbx_upload_options {
  uint32_t struct_size; /**< sizeof(kvdbx_upload_options) as the host was built. */
  uint32_t mode;        /**< ::KVDBX_UPLOAD_ADD, ::KVDBX_UPLOAD_OVERWRITE or
                             ::KVDBX_UPLOAD_UPDATE. */
  uint32_t flags;       /**< 0 or ::KVDBX_WRITE_AUTORENAME. */
  uint32_t reserved;    /**< 0. */
  const char *rev;      /**< The rev of ::KVDBX_UPLOAD_UPDATE; ignored by the other modes. */
  const char *client_modified; /**< The file's own time, "YYYY-MM-DDTHH:MM:SSZ", or NULL. */
} kvdbx_upload_options;

/** @brief The smallest struct_size of a ::kvdbx_upload_options that the library takes. */
#define KVDBX_UPLOAD_OPTIONS_MIN_SIZE 32u

/**
 * @brief Makes an upload handle for a file at path. Sends nothing.
 * @param c The client whose transport carries the requests; it must outlive the handle.
 * @param path Where the file goes.
 * @param opts How it is stored, or NULL for the defaults (add, no autorename).
 * @par NULL and 0
 * NULL for a NULL c. A NULL, "" or "/" path, a mode outside the three, an update without a rev,
 * a struct_size below ::KVDBX_UPLOAD_OPTIONS_MIN_SIZE: NULL with ::KVDBX_INVALID_ARG recorded.
 * @return The handle, or NULL (::KVDBX_INVALID_ARG, ::KVDBX_OOM recorded, a text that is not
 *   UTF-8 included).
 * @par Ownership
 * The caller frees the handle with kvdbx_upload_free(); the handle copies path and the texts of
 * opts.
 */
KVDBX_API kvdbx_upload *kvdbx_upload_new(kvdbx_client *c, const char *path,
                                         const kvdbx_upload_options *opts);

/**
 * @brief Makes a handle that continues a stored upload session.
 * @param c As for kvdbx_upload_new().
 * @param path As for kvdbx_upload_new().
 * @param opts As for kvdbx_upload_new().
 * @param session_id The session's id as kvdbx_upload_session_id() gave it.
 * @param offset The bytes the service holds, as kvdbx_upload_offset() gave it; the next piece
 *   given is the file's bytes from there.
 * @par NULL and 0
 * As kvdbx_upload_new(); a NULL or empty session_id or a negative offset too. The whole
 * file's hash is not checked at finish unless offset is 0 (the handle sees no earlier bytes).
 * @return The handle, or NULL as for kvdbx_upload_new().
 * @par Ownership
 * As kvdbx_upload_new(); session_id is copied.
 */
KVDBX_API kvdbx_upload *kvdbx_upload_resume(kvdbx_client *c, const char *path,
                                            const kvdbx_upload_options *opts,
                                            const char *session_id, int64_t offset);

/**
 * @brief Sends the file's next piece: its bytes from kvdbx_upload_offset() on. The first piece
 * starts the session.
 * @param u The handle.
 * @param data The piece.
 * @param size Its length: a multiple of ::KVDBX_UPLOAD_PIECE, at most
 *   ::KVDBX_UPLOAD_MAX_REQUEST.
 * @par NULL and 0
 * A NULL u gives -::KVDBX_INVALID_ARG; a NULL data, a size of 0 or of the wrong multiple, a
 * finished handle: -::KVDBX_INVALID_ARG recorded, nothing sent.
 * @retval 0 The service holds the piece; the offset grew by size.
 * @retval 1 The service holds a different number of bytes than this piece ends at, outside
 *   the piece: the offset moved there (kvdbx_upload_offset()); the host gives the bytes from
 *   there next. Records ::KVDBX_OK with "offset moved".
 * @retval -KVDBX_TRANSPORT No exchange took place (or HTTP 5xx): the offset did not move, the
 *   same piece may be sent again.
 * @retval -KVDBX_NOT_FOUND The session is unknown or has expired.
 * @retval -KVDBX_BAD_REQUEST The session is closed, the file too large, the piece's hash did
 *   not match, or another refusal.
 * @retval -KVDBX_UNSUPPORTED Only a ::kelvaron_io is installed; -KVDBX_BAD_CONFIG: none.
 * @retval other The negated code of the failed request, mapped as for any request.
 * @par Ownership
 * The library keeps no pointer to data.
 */
KVDBX_API int kvdbx_upload_append(kvdbx_upload *u, const void *data, size_t size);

/**
 * @brief Sends the file's last piece and stores the file: in one request when nothing was
 * appended, else as the session's commit.
 * @param u The handle.
 * @param data The last piece (the whole file when nothing was appended), or NULL when size is
 *   0.
 * @param size Its length, at most ::KVDBX_UPLOAD_MAX_REQUEST; 0 for none (an empty file).
 * @par NULL and 0
 * A NULL u gives -::KVDBX_INVALID_ARG; a NULL data with a size, a size too large, a finished
 * handle: -::KVDBX_INVALID_ARG recorded, nothing sent.
 * @retval 0 The file is stored; the stat accessors describe it (its path as the service took
 *   it, kvdbx_client_stat_path_display()). The handle is finished. Records ::KVDBX_OK, "ok".
 * @retval 1 As for kvdbx_upload_append(): the service holds bytes outside this piece.
 * @retval -KVDBX_CONFLICT Something is in the way (mode add, or update of another rev).
 * @retval -KVDBX_RATE_LIMITED Too many write operations (or HTTP 429).
 * @retval -KVDBX_BAD_REQUEST No write permission, insufficient space, a disallowed name, a
 *   content hash the service did not match, or another refusal.
 * @retval -KVDBX_PROTOCOL The result's content hash is not the whole file's as the handle
 *   hashed it, or the result is not file metadata.
 * @retval other As for kvdbx_upload_append(); after a failed exchange the same call may be
 *   made again.
 * @par Ownership
 * The library keeps no pointer to data.
 */
KVDBX_API int kvdbx_upload_finish(kvdbx_upload *u, const void *data, size_t size);

/**
 * @brief The upload session's id.
 * @param u The handle.
 * @par NULL and 0
 * "" for a NULL u and before the session started.
 * @return The id. Never NULL.
 * @par Ownership
 * Belongs to the handle; valid until kvdbx_upload_free(). A host that stores it copies it.
 */
KVDBX_API const char *kvdbx_upload_session_id(const kvdbx_upload *u);

/** @brief The bytes of the file the service holds (0 before the first piece, -1 for a NULL
 *  u): where the next piece begins. */
KVDBX_API int64_t kvdbx_upload_offset(const kvdbx_upload *u);

/** @brief Releases a handle; NULL is ignored. The session stays at the service until it
 *  expires. */
KVDBX_API void kvdbx_upload_free(kvdbx_upload *u);

/** @} */

/* ---- Search ---------------------------------------------------------------------------------- */

/**
 * @name Search
 * Finding files and folders by name and content without walking the tree: the service's
 * "files/search_v2", paged with "files/search/continue_v2".
 *
 * The service's own limits hold: a search gives at most 10,000 matches in all, over all its
 * pages (a host that needs more narrows the query, the folder or the categories); a file added,
 * renamed or changed shortly before may not be found yet, since the service indexes with a
 * short delay; and the service may leave out some matches. It may also give an item again on a
 * later page: the table lists each item once (the same id, or without one the same path), so a
 * page may add fewer entries than it had matches.
 * @{
 */

/** @brief kvdbx_client_search() categories: images (jpg, png, gif, ...). */
#define KVDBX_SEARCH_IMAGE 0x001u
/** @brief Documents (doc, docx, txt, ...). */
#define KVDBX_SEARCH_DOCUMENT 0x002u
/** @brief PDF files. */
#define KVDBX_SEARCH_PDF 0x004u
/** @brief Spreadsheets (xlsx, xls, csv, ...). */
#define KVDBX_SEARCH_SPREADSHEET 0x008u
/** @brief Presentations (ppt, pptx, key, ...). */
#define KVDBX_SEARCH_PRESENTATION 0x010u
/** @brief Audio (mp3, wav, mid, ...). */
#define KVDBX_SEARCH_AUDIO 0x020u
/** @brief Video (mov, wmv, mp4, ...). */
#define KVDBX_SEARCH_VIDEO 0x040u
/** @brief Folders. */
#define KVDBX_SEARCH_FOLDER 0x080u
/** @brief Paper documents. */
#define KVDBX_SEARCH_PAPER 0x100u
/** @brief Files in none of the categories above. */
#define KVDBX_SEARCH_OTHERS 0x200u

/**
 * @brief Searches the user's Dropbox, or one folder of it, into the client's entry table,
 * replacing it: the first page of matches; kvdbx_client_list_next() appends the others.
 *
 * The request is "files/search_v2" with the body {"query":Q,"options":{...}}, where the options
 * hold "path" (the folder, normalized as for kvdbx_list()), "max_results" and
 * "file_categories" (the service's names of the categories, such as "image") only when given;
 * with none of them there are no options. Each match's metadata becomes an entry with every
 * field a listing gives (the accessors, the rev and hash accessors, the items document); an item
 * that an earlier page of the search gave is passed over. Starts a listing as
 * kvdbx_client_list() does: lowers the cancel flag first, refuses a missing access token. Its
 * further pages are "files/search/continue_v2" with the page's cursor, under the same rules of
 * kvdbx_client_list_next() (cancel flag, a cursor that must advance), until a new listing or
 * search replaces the table. A temporary link kept for a match whose rev differs is dropped
 * (see kvdbx_locator()).
 *
 * @param c The client.
 * @param query What to look for, 1 to 1000 characters of UTF-8; the service matches it
 *   against names and, for some files, content.
 * @param path The folder to search below, as for kvdbx_list().
 * @param categories 0 for any, or ::KVDBX_SEARCH_IMAGE to ::KVDBX_SEARCH_OTHERS combined with
 *   |: only matches in one of these categories.
 * @param max_results Matches a page, 1 to 1000; 0 leaves it to the service (100).
 * @par NULL and 0
 * path NULL, "" and "/" search the whole Dropbox (no "path" sent). A NULL or empty query is
 * refused ("no query").
 * @retval 0 The first page is in the entry table. Records ::KVDBX_OK with "ok".
 * @retval -KVDBX_INVALID_ARG The query is missing, longer than 1000 characters or not valid
 *   UTF-8, categories holds an unknown bit ("unknown search categories"), max_results is
 *   outside 0 to 1000, or path is not valid UTF-8; nothing sent.
 * @retval -KVDBX_UNSUPPORTED A shared link is set (kvdbx_client_set_shared_link()): the search
 *   would be of the home space ("inside a shared link: no search"); nothing sent.
 * @retval -KVDBX_PROTOCOL The reply is not a page of matches ("search result missing
 *   matches[]", and the page rules of kvdbx_list_next()).
 * @retval other As kvdbx_list(): -::KVDBX_AUTH without an access token (nothing sent), the
 *   negated code of the failed request (::KVDBX_NOT_FOUND for a folder that does not exist).
 * @par Ownership
 * Returns no text; the entry texts are read with the accessors. The library copies the query
 * and path into its request.
 */
KVDBX_API int kvdbx_client_search(kvdbx_client *c, const char *query, const char *path,
                                  uint32_t categories, int max_results);

/** @} */

/* ---- Thumbnails -------------------------------------------------------------------------------- */

/**
 * @name Thumbnails
 * Small images of photos (and of some other files) made by the service, so that a host shows
 * a tile without downloading the whole file: "files/get_thumbnail_batch" on the content host
 * (https://content.dropboxapi.com), at most 25 paths a request. The service makes thumbnails of
 * files ending in jpg, jpeg, png, tiff, tif, gif, webp, ppm and bmp, up to 20 MB; it needs the
 * scope "files.content.read".
 * @{
 */

/** @brief The most paths kvdbx_client_thumbnails() sends in one request; more are sent in as
 *  many requests as they need. */
#define KVDBX_THUMBNAIL_BATCH 25

/**
 * @brief Gets the thumbnails of files into the client's thumbnail table and their metadata
 * into its entry table, replacing both: thumbnail i and entry i are those of paths[i].
 *
 * Each request is {"entries":[{"path":P,"format":F,"size":S,"mode":M},...]} for up to 25
 * paths (each normalized as for kvdbx_list()), with the format, size and mode as given (their
 * defaults when NULL). Each path has its own outcome, read with kvdbx_client_thumbnail_code():
 * 0 with the image's bytes (decoded from the reply's base64 by the library) in
 * kvdbx_client_thumbnail_data(), or that path's own failure, the others' outcomes unaffected:
 * ::KVDBX_NOT_FOUND ("path/not_found"), ::KVDBX_UNSUPPORTED for a file the service makes no
 * thumbnail of ("unsupported_extension", "unsupported_image", "encrypted_content",
 * "conversion_error"), ::KVDBX_BAD_REQUEST for another fault of the path ("path/not_file",
 * ...), ::KVDBX_PROTOCOL for an answer that is not one ("thumbnail not base64", "bad thumbnail
 * entry"). Entry i has the file's metadata as a listing gives it (kvdbx_client_name(), the rev
 * accessors, the items document); for a failed path it has only a name and a locator, from the
 * path as passed. A photo's or video's media info, when the service gives it (it may not), is
 * read with kvdbx_client_media_width() and the three after it. Started as a listing is: the
 * cancel flag is lowered first, and tested before each request after the first; a missing
 * access token is refused. A temporary link kept for a file whose rev differs is dropped (see
 * kvdbx_locator()).
 *
 * @param c The client.
 * @param paths count paths or "id:" locators of files.
 * @param count The number of paths; 0 empties both tables without a request.
 * @param format "jpeg" (NULL), "png" or "webp".
 * @param size "w64h64" (NULL), "w32h32", "w128h128", "w256h256", "w480h320", "w640h480",
 *   "w960h640", "w1024h768" or "w2048h1536": at most that width and height in pixels.
 * @param mode "strict" (NULL: scaled down to fit the size), "bestfit" (to fit the size or its
 *   transpose), "fitone_bestfit" (to cover the size or its transpose) or "original" (not
 *   resized).
 * @par NULL and 0
 * format, size and mode NULL take their defaults. paths may be NULL when count is 0.
 * @retval 0 Every path has its outcome, a failure of its own included. Records ::KVDBX_OK with
 *   "ok".
 * @retval -KVDBX_INVALID_ARG count is negative, paths is NULL, a path is NULL or names the
 *   root ("a path names no file") or is not valid UTF-8, or format, size or mode is none of
 *   the names above ("unknown thumbnail format", "unknown thumbnail size", "unknown thumbnail
 *   mode"); nothing sent, the tables as they were.
 * @retval -KVDBX_UNSUPPORTED A shared link is set (kvdbx_client_set_shared_link()): the paths
 *   would be the home space's ("inside a shared link: no thumbnails"); nothing sent, the
 *   tables as they were.
 * @retval -KVDBX_PROTOCOL A reply is not a batch's answer ("thumbnail reply does not answer
 *   every path").
 * @retval -KVDBX_CANCELLED kvdbx_client_cancel() was called between two requests.
 * @retval other -::KVDBX_AUTH without an access token (nothing sent), -::KVDBX_OOM, or the
 *   negated code of the failed request (see kvdbx_list()).
 * On a failure after the first request the tables hold the paths of the requests before the
 * failed one; after a failure of the first request they are as they were.
 * @par Ownership
 * The library copies the paths into its requests; they need not outlive the call.
 */
KVDBX_API int kvdbx_client_thumbnails(kvdbx_client *c, const char *const *paths, int count,
                                      const char *format, const char *size, const char *mode);

/**
 * @brief The number of outcomes in the client's thumbnail table.
 * @param c The client.
 * @par NULL and 0
 * NULL gives 0.
 * @return The count: the paths of the last kvdbx_client_thumbnails(); 0 before any, and after a
 *   listing or search replaced the entry table.
 * @par Ownership
 * Returns no text.
 */
KVDBX_API int kvdbx_client_thumbnail_count(const kvdbx_client *c);

/**
 * @brief The image of thumbnail `index`: its bytes in the format asked for.
 * @param c The client.
 * @param index 0 to kvdbx_client_thumbnail_count() - 1.
 * @param size_out Receives the number of bytes (0 when there is no image); may be NULL.
 * @par NULL and 0
 * An index out of range, or a path that failed, gives NULL and a size of 0.
 * @return The bytes, or NULL.
 * @par Ownership
 * The client's; valid until the thumbnail table is replaced: the next kvdbx_client_thumbnails(),
 * any listing or search on the client (which replaces the entry table), kvdbx_client_free().
 */
KVDBX_API const void *kvdbx_client_thumbnail_data(const kvdbx_client *c, int index,
                                                   uint64_t *size_out);

/**
 * @brief The outcome of thumbnail `index`.
 * @param c The client.
 * @param index 0 to kvdbx_client_thumbnail_count() - 1.
 * @par NULL and 0
 * An index out of range gives ::KVDBX_INVALID_ARG.
 * @return 0 when the image is there, else the code of that path's failure (see
 *   kvdbx_client_thumbnails()).
 * @par Ownership
 * Returns no text.
 */
KVDBX_API int kvdbx_client_thumbnail_code(const kvdbx_client *c, int index);

/**
 * @brief The service's reason for the failure of thumbnail `index`: its tags joined by '/'
 * ("path/not_found", "unsupported_extension"), or the library's ("thumbnail not base64").
 * @param c The client.
 * @param index 0 to kvdbx_client_thumbnail_count() - 1.
 * @par NULL and 0
 * "" for a success and an index out of range.
 * @return The reason. Never NULL.
 * @par Ownership
 * As kvdbx_client_thumbnail_data().
 */
KVDBX_API const char *kvdbx_client_thumbnail_error(const kvdbx_client *c, int index);

/**
 * @brief The width in pixels of the photo or video of thumbnail `index`, from its media info.
 * @param c The client.
 * @param index 0 to kvdbx_client_thumbnail_count() - 1.
 * @par NULL and 0
 * -1 when the service gave no media info (not a photo or video, still being processed, or left
 * out: the service may omit it in this request) or no width, and for an index out of range.
 * @return The width, or -1.
 * @par Ownership
 * Returns no text.
 */
KVDBX_API int64_t kvdbx_client_media_width(const kvdbx_client *c, int index);
/** @brief The height in pixels; as kvdbx_client_media_width(). */
KVDBX_API int64_t kvdbx_client_media_height(const kvdbx_client *c, int index);
/** @brief A video's duration in milliseconds; -1 for a photo, otherwise as
 *  kvdbx_client_media_width(). */
KVDBX_API int64_t kvdbx_client_media_duration_ms(const kvdbx_client *c, int index);
/** @brief When the photo or video was taken, "2015-05-12T15:50:38Z" (UTC); "" when not given in
 *  that form or the index is out of range. Never NULL; owned as kvdbx_client_thumbnail_data(). */
KVDBX_API const char *kvdbx_client_media_time_taken(const kvdbx_client *c, int index);

/** @} */

/* ---- Spaces ------------------------------------------------------------------------------------ */

/**
 * @name Spaces: a team's space, what others shared, shared links
 * Besides the user's home folder a client reaches a team's space (through the path root), the
 * files and folders that others shared with the user, and what a shared link points to.
 * @{
 */

/**
 * @brief Sets the path root of client c: the space that every following request's paths are
 * relative to, sent compactly as the header "Dropbox-API-Path-Root" with every request to the
 * api and content hosts (not the token endpoint, not the notify host).
 *
 * The service's forms are {".tag":"home"}, {".tag":"root","root":"<root namespace id>"} (the
 * team's space, see kvdbx_client_use_team_space()) and
 * {".tag":"namespace_id","namespace_id":"<id>"}. A header can carry only a ::kvdbx_transport:
 * with a path root set and only a ::kelvaron_io installed, every request to those hosts fails
 * with -::KVDBX_UNSUPPORTED ("a path root needs a kvdbx_transport") and nothing is sent, so that
 * a host never lists the home space while it believes it lists the team's.
 *
 * A request whose path root the service refuses is answered with HTTP 422, which fails with
 * ::KVDBX_BAD_REQUEST: "path root invalid: the account's root namespace is now <id>" (the
 * account's root changed; set the new one, or call kvdbx_client_use_team_space() again),
 * "path root invalid" when the reply names no usable id, "path root refused: no permission for
 * that namespace", or "path root refused" for any other reason. The service's summary is kept.
 *
 * @param c The client.
 * @param path_root_json A JSON object text, or NULL.
 * @par NULL and 0
 * NULL or "" clears the path root: the user's home, no header. A NULL c gives
 * -::KVDBX_INVALID_ARG.
 * @retval 0 The path root is set (or cleared). Records nothing.
 * @retval -KVDBX_INVALID_ARG The text is not a JSON object ("path root not a JSON object"), or
 *   written compactly it holds a character outside printable ASCII, which a header cannot
 *   carry ("path root not printable ASCII"); the path root is as it was.
 * @retval -KVDBX_OOM Memory ran out; the path root is as it was.
 * @par Ownership
 * The client keeps its own copy; the text need not outlive the call.
 */
KVDBX_API int kvdbx_client_set_path_root(kvdbx_client *c, const char *path_root_json);

/**
 * @brief Makes client c use its account's team space, when it has one: reads the "root_info" of
 * the current-account request ("/2/users/get_current_account", sent without a path root).
 *
 * When its "root_namespace_id" differs from its "home_namespace_id", the path root becomes
 * {".tag":"root","root":"<root namespace id>"}; when they are the same (no team space) the path
 * root is cleared. Either way kvdbx_client_root_namespace_id() and
 * kvdbx_client_home_namespace_id() give the two ids afterwards.
 *
 * @param c The client.
 * @par NULL and 0
 * A NULL c gives -::KVDBX_INVALID_ARG.
 * @retval 1 The account has a team space, and the path root names it. Records nothing.
 * @retval 0 It has none; the path root is cleared. Records nothing.
 * @retval -KVDBX_PROTOCOL The reply holds no "root_info" with both ids in their form (1 to 64
 *   of A-Z a-z 0-9 _ -): "account reply without root_info".
 * @retval other The negated code of the failed request (as for kvdbx_client_check()). On any
 *   failure the path root and the ids are as they were.
 * @par Ownership
 * Returns no text.
 */
KVDBX_API int kvdbx_client_use_team_space(kvdbx_client *c);

/**
 * @brief The account's root namespace id as kvdbx_client_use_team_space() last read it.
 * @param c The client.
 * @par NULL and 0
 * "" for a NULL c and before a successful kvdbx_client_use_team_space().
 * @return The id. Never NULL.
 * @par Ownership
 * Belongs to the client; valid until its next successful kvdbx_client_use_team_space() or
 * kvdbx_client_free().
 */
KVDBX_API const char *kvdbx_client_root_namespace_id(const kvdbx_client *c);

/** @brief The account's home namespace id, as kvdbx_client_root_namespace_id(). */
KVDBX_API const char *kvdbx_client_home_namespace_id(const kvdbx_client *c);

/** @brief kvdbx_client_list_shared(): the files that others shared with the user. */
#define KVDBX_SHARED_FILES 1u
/** @brief kvdbx_client_list_shared(): the folders that others shared with the user. */
#define KVDBX_SHARED_FOLDERS 2u

/**
 * @brief Lists what others shared with the user into the client's entry table, replacing it:
 * the files ("/2/sharing/list_received_files", pages of 300), the folders
 * ("/2/sharing/list_folders", pages of 1000), or both, the files first.
 *
 * Each entry has its name, its id (a file's "id", a folder's "shared_folder_id"), the display
 * path where it is mounted in the user's space ("" when it is not), and the folder flag; its
 * locator (the items document's "path") is its lower-case path when mounted, else a file's id.
 * kvdbx_client_preview_url(), kvdbx_client_owner() and kvdbx_client_access_type() give what only
 * these entries have. kvdbx_client_list_next() lists the further pages (each kind's
 * "/continue" with the page's cursor), and with both kinds the folders' first page after the
 * files' last; it returns 1 while pages remain, the folders included. The paging rules of a
 * folder listing hold: a cursor that repeats an earlier page's is ::KVDBX_PROTOCOL, and the
 * cancel flag stops before the next page. Starts a listing as kvdbx_client_list() does: lowers
 * the cancel flag, refuses a missing access token. Records ::KVDBX_OK with "ok" on success.
 *
 * @param c The client.
 * @param what ::KVDBX_SHARED_FILES, ::KVDBX_SHARED_FOLDERS, or both.
 * @par NULL and 0
 * A NULL c, a what of 0 or one with another bit gives -::KVDBX_INVALID_ARG, nothing sent.
 * @retval 0 The first page is in the entry table.
 * @retval other As kvdbx_list().
 * @par Ownership
 * The entries' texts belong to the entry table, as for kvdbx_name().
 */
KVDBX_API int kvdbx_client_list_shared(kvdbx_client *c, uint32_t what);

/**
 * @brief The web preview URL of entry `index` of a listing of what others shared.
 * @param c The client.
 * @param index 0 to kvdbx_client_count() - 1.
 * @par NULL and 0
 * "" for an index out of range and for entries of other listings.
 * @return The URL. Never NULL.
 * @par Ownership
 * Belongs to the entry table, as for kvdbx_name().
 */
KVDBX_API const char *kvdbx_client_preview_url(const kvdbx_client *c, int index);
/** @brief The display name of the (first) owner of entry `index` of a listing of what others
 *  shared; "" when the service gave none. As kvdbx_client_preview_url(). */
KVDBX_API const char *kvdbx_client_owner(const kvdbx_client *c, int index);
/** @brief The user's access type to entry `index` of a listing of what others shared, as the
 *  service names it ("viewer", "editor", "owner", ...); "" when it gave none. As
 *  kvdbx_client_preview_url(). */
KVDBX_API const char *kvdbx_client_access_type(const kvdbx_client *c, int index);

/**
 * @brief Makes the following listings, stats and downloads of client c address paths inside a
 * shared link ("/" or "" its root: the linked folder, or the linked file itself).
 *
 * A listing is "/2/files/list_folder" with {"path":P,"limit":..,"shared_link":{"url":..,
 * "password":..}}, one level at a time: the service has no recursive mode for links, so
 * ::KVDBX_LIST_RECURSIVE gives -::KVDBX_INVALID_ARG. Its entries' locators (and display paths,
 * which the service does not give) are their paths inside the link. A stat is
 * "/2/sharing/get_shared_link_metadata" with "url", "path" (left out for the root) and
 * "link_password"; the root's stat is the linked item's. A download is
 * "/2/sharing/get_shared_link_file" on the content host, with the same members in its
 * Dropbox-API-Arg and Range as for any download. A temporary link (kvdbx_client_locator(), a
 * kept one included), a latest cursor (kvdbx_client_latest_cursor()), a listing of changes
 * (kvdbx_client_list_changes()), a search (kvdbx_client_search()) and thumbnails
 * (kvdbx_client_thumbnails()) are -::KVDBX_UNSUPPORTED inside a link, nothing sent. The link's
 * password is a credential: it is never put into a message or summary, and wiped when let go.
 *
 * @param c The client.
 * @param url The link as the service gave it, an https URL with its query (rlkey) kept; NULL
 *   clears the link and its password.
 * @param password The link's password, or NULL or "" for none.
 * @par NULL and 0
 * A NULL c gives -::KVDBX_INVALID_ARG.
 * @retval 0 The link is set (or cleared). Records nothing.
 * @retval -KVDBX_INVALID_ARG url does not begin with "https://" or holds a character outside
 *   printable ASCII ("shared link not an https URL"), or the password is not valid UTF-8; the
 *   link is as it was.
 * @retval -KVDBX_OOM Memory ran out; the link is as it was.
 * @par Ownership
 * The client keeps its own copies; the texts need not outlive the call.
 */
KVDBX_API int kvdbx_client_set_shared_link(kvdbx_client *c, const char *url,
                                           const char *password);

/** @} */

/* ---- Content hash ----------------------------------------------------------------------------- */

/**
 * @name Content hash
 * The service's "content_hash" of a file, computed from its bytes, so that a host can check what
 * it downloaded (or find out whether a local file is the same as the service's) without
 * trusting the transfer. The scheme is the service's: the content is cut into blocks of 4 MiB
 * (4194304 bytes; the last block may be shorter), each block is hashed with SHA-256, and the
 * hash is the SHA-256 of the concatenation of the blocks' 32-byte digests, written as 64
 * lower-case hexadecimal digits. Empty content has no block: its hash is the SHA-256 of the
 * empty text, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855".
 *
 * A hasher belongs to no client and touches no state of the library: these functions record
 * nothing, and separate hashers may be used from separate threads at the same time. One hasher
 * must not be used by two threads at once.
 * @{
 */

/** @brief A content hash in progress; opaque. */
typedef struct kvdbx_content_hasher kvdbx_content_hasher;

/**
 * @brief Starts the content hash of an empty content.
 *
 * The hasher allocates nothing after this call: updates and the final need no memory.
 *
 * @par NULL and 0
 * No arguments.
 * @return A new hasher, or NULL when memory runs out.
 * @par Ownership
 * The caller owns the hasher and releases it with kvdbx_content_hasher_free(). Records nothing.
 */
KVDBX_API kvdbx_content_hasher *kvdbx_content_hasher_new(void);

/**
 * @brief Feeds the next len bytes of the content.
 *
 * The content may be fed in pieces of any sizes; the hash depends only on the bytes and their
 * order, not on where the pieces were cut.
 *
 * @param h The hasher.
 * @param data The bytes.
 * @param len The number of bytes.
 * @par NULL and 0
 * A NULL h, or a len of 0 (whatever data is), does nothing. A NULL data with a len above 0
 * cannot be hashed: the hasher is spoiled, and its kvdbx_content_hasher_final() fails, so that
 * a hash that leaves out bytes is never given. After kvdbx_content_hasher_final() the hasher
 * takes no more bytes: an update then does nothing.
 * @par Result
 * Nothing. Records nothing.
 * @par Ownership
 * The bytes are read during the call only.
 */
KVDBX_API void kvdbx_content_hasher_update(kvdbx_content_hasher *h, const void *data,
                                           size_t len);

/**
 * @brief Writes the content hash of every byte fed since kvdbx_content_hasher_new().
 *
 * A hasher gives its hash once: the call spends it, and any later call fails. It stays to be
 * released with kvdbx_content_hasher_free().
 *
 * @param h The hasher.
 * @param hex_out Receives the 64 lower-case hexadecimal digits and a NUL (65 bytes).
 * @par NULL and 0
 * A NULL h or NULL hex_out gives -::KVDBX_INVALID_ARG; with a NULL hex_out the hasher is left
 * as it was, so the call can be made again with a buffer.
 * @retval 0 hex_out holds the hash; the hasher is spent.
 * @retval -KVDBX_INVALID_ARG h or hex_out is NULL, the hasher was spoiled by an update with NULL
 *   data, or its hash was given already. hex_out, when not NULL, holds ""; a hasher given with
 *   a buffer is spent.
 * @par Ownership
 * hex_out is the caller's; the library keeps no pointer to it. Records nothing.
 */
KVDBX_API int kvdbx_content_hasher_final(kvdbx_content_hasher *h, char hex_out[65]);

/**
 * @brief Releases a hasher, spent or not.
 * @param h The hasher, or NULL.
 * @par NULL and 0
 * NULL does nothing.
 * @par Result
 * Nothing. Records nothing.
 * @par Ownership
 * The hasher is gone; h must not be used again.
 */
KVDBX_API void kvdbx_content_hasher_free(kvdbx_content_hasher *h);

/** @} */

/* ---- Records of an entry and of a failure ---- */

/**
 * @name Records of an entry and of a failure
 * An entry of the client's table, the item of its last stat, and its last recorded failure, each
 * taken in one call into a record of the host's. Each record begins with its size: the host sets
 * struct_size to the size of the record it was built with (sizeof, normally), the library fills
 * the fields that lie wholly within that size and sets struct_size to the number of bytes it
 * filled. A host built with an older, shorter record thus gets the fields it knows; one built
 * with a later, longer record gets this library's fields, the rest of its record untouched, and
 * sees from struct_size which fields were filled. Later versions only append fields.
 * @{
 */

/** @brief The size of this library's ::kvdbx_entry_record in bytes. */
#define KVDBX_ENTRY_RECORD_SIZE 112u
/** @brief The size of this library's ::kvdbx_failure_record in bytes. */
#define KVDBX_FAILURE_RECORD_SIZE 48u
/** @brief The smallest struct_size a record call accepts: the size field and the first one
 *  after it. */
#define KVDBX_RECORD_MIN_SIZE 8u

/**
 * @brief One file or folder: every field the entry accessors give, its name and its locator.
 *
 * No text is NULL: a text the entry lacks is "" (as the accessors give it).
 */
typedef struct kvdbx_entry_record {
  /** Set by the host to its record's size; set by the library to the bytes it filled. */
  uint32_t struct_size;
  int32_t is_folder;            /**< 1 for a folder, 0 for a file. */
  const char *name;             /**< The entry's name. */
  /** A path or "id:" reference that the requests accept (the items document's "path"): the
   *  "id:" reference when the entry has an id. */
  const char *locator;
  const char *id;               /**< The service's "id", or "". */
  const char *path_display;     /**< The service's "path_display", or "". */
  int64_t size;                 /**< Bytes; -1 for a folder or when unknown. */
  const char *rev;              /**< As kvdbx_client_rev(). */
  const char *content_hash;     /**< As kvdbx_client_content_hash(). */
  const char *client_modified;  /**< As kvdbx_client_client_modified(). */
  const char *server_modified;  /**< As kvdbx_client_server_modified(). */
  int32_t is_downloadable;      /**< As kvdbx_client_is_downloadable(). */
  int32_t is_deleted;           /**< As kvdbx_client_is_deleted(). */
  const char *preview_url;      /**< As kvdbx_client_preview_url(). */
  const char *owner;            /**< As kvdbx_client_owner(). */
  const char *access_type;      /**< As kvdbx_client_access_type(). */
} kvdbx_entry_record;

/**
 * @brief Fills a record with entry `index` of the client's entry table.
 * @param c The client.
 * @param index 0 to kvdbx_client_count() - 1.
 * @param out The host's record, its struct_size set (see the group's rule).
 * @par NULL and 0
 * A NULL c or out, a struct_size below ::KVDBX_RECORD_MIN_SIZE, or an index out of range gives
 * -::KVDBX_INVALID_ARG, and out is left as it is.
 * @retval 0 The fields that fit are filled and struct_size says how many bytes.
 * @retval -KVDBX_INVALID_ARG As above. Records nothing either way.
 * @par Ownership
 * The texts belong to the entry table, as for kvdbx_name(): valid until the table is replaced
 * or emptied (the next listing, kvdbx_client_free()).
 */
KVDBX_API int kvdbx_client_entry_record(const kvdbx_client *c, int index,
                                        kvdbx_entry_record *out);

/**
 * @brief Fills a record with the item of the client's last stat, download or write: what the
 * stat accessors (kvdbx_client_stat_rev(), kvdbx_client_stat_id(), ...) give, with its name and
 * locator. For a kvdbx_client_stat() the name is the display path's last segment and the
 * locator the "id:" reference when the item has an id, else the path as passed.
 * @param c The client.
 * @param out The host's record, its struct_size set (see the group's rule).
 * @par NULL and 0
 * A NULL c or out, or a struct_size below ::KVDBX_RECORD_MIN_SIZE, gives -::KVDBX_INVALID_ARG,
 * and out is left as it is. Before any stat, and after a failed one, there is no item:
 * -::KVDBX_INVALID_ARG, out left as it is.
 * @retval 0 The fields that fit are filled and struct_size says how many bytes; is_deleted,
 *   preview_url, owner and access_type are 0 and "" (no stat gives them).
 * @retval -KVDBX_INVALID_ARG As above. Records nothing either way.
 * @par Ownership
 * The texts belong to the client, as kvdbx_client_stat_rev()'s: valid until its next stat,
 * download or write, kvdbx_client_free() included.
 */
KVDBX_API int kvdbx_client_stat_record(const kvdbx_client *c, kvdbx_entry_record *out);

/**
 * @brief The client's last recorded outcome: what kvdbx_client_last_code(),
 * kvdbx_client_failure_class(), kvdbx_client_last_error(),
 * kvdbx_client_last_error_summary(), kvdbx_client_last_http_code(),
 * kvdbx_client_retry_after_s(), kvdbx_client_retry_after_given() and
 * kvdbx_client_write_failure() give.
 *
 * No text is NULL.
 */
typedef struct kvdbx_failure_record {
  /** Set by the host to its record's size; set by the library to the bytes it filled. */
  uint32_t struct_size;
  int32_t code;               /**< The KVDBX_* code; ::KVDBX_OK after a success. */
  int32_t failure_class;      /**< One of the KVDBX_FAILURE_* classes. */
  int32_t http_status;        /**< The last exchange's HTTP status; 0 when none. */
  int32_t retry_after_s;      /**< Seconds the service asked to wait (or the fallback). */
  int32_t retry_after_given;  /**< 1 when retry_after_s is the service's own wait. */
  const char *message;        /**< The message ("ok" after a success). */
  const char *summary;        /**< The service's "error_summary", or "". */
  int32_t write_failure;      /**< One of the KVDBX_WRITE_* kinds. */
  int32_t reserved;           /**< Always 0. */
} kvdbx_failure_record;

/**
 * @brief Fills a record with the client's last recorded outcome, in one call.
 * @param c The client.
 * @param out The host's record, its struct_size set (see the group's rule).
 * @par NULL and 0
 * A NULL c or out, or a struct_size below ::KVDBX_RECORD_MIN_SIZE, gives -::KVDBX_INVALID_ARG,
 * and out is left as it is.
 * @retval 0 The fields that fit are filled and struct_size says how many bytes.
 * @retval -KVDBX_INVALID_ARG As above. Records nothing either way.
 * @par Ownership
 * The texts belong to the client and lie in it until kvdbx_client_free(); the next outcome it
 * records (any later call on it that records one) replaces what they say, as it replaces
 * kvdbx_client_last_error()'s text.
 */
KVDBX_API int kvdbx_client_failure_record(const kvdbx_client *c, kvdbx_failure_record *out);

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KVDBX_H */
