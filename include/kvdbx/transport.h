/**
 * @file kvdbx/transport.h
 * @brief The transport records a host fills in: ::kvdbx_transport (headers and bytes; to prefer)
 * and ::kelvaron_io (texts only), with the class tags of a transport's error text.
 *
 * @par Charter
 * - The library has no network code: every request goes through the callbacks of the record
 *   installed on the client (kvdbx_client_set_transport() or kvdbx_client_set_io(); on the
 *   default client kvdbx_set_transport() or kvdbx_set_io()). kvdbx_fake.h has a fixture
 *   transport of each kind, kvdbx_io_curl.h one that speaks HTTPS through libcurl.
 * - Ownership: installing copies the record; its context and callbacks must stay valid while
 *   it is installed. What a callback hands to the library (a reply, headers, an error text)
 *   stays the transport's until the library gives it back, exactly once, through free or
 *   release. What the library passes in is valid only during the call.
 * - NULL: each field says whether it may be NULL; the library never passes NULL to a
 *   callback.
 * - Errors: a callback returns 0 when an HTTP exchange took place, whatever its status, and
 *   non-zero when none did; the request then fails with ::KVDBX_TRANSPORT, the transport's
 *   error text as the message and its class tag as the failure class.
 * - Threads: a callback may call kvdbx_client_cancel() (kvdbx_cancel()) and nothing else of
 *   the library.
 */
#ifndef KVDBX_TRANSPORT_H
#define KVDBX_TRANSPORT_H

#include "kvdbx/common.h"

#ifdef __cplusplus
extern "C" {
#endif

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
   * parameter, the URL's last: "?authorization=" ("&authorization=" after a query of the
   * route's own), then the text "Bearer " and the token percent-encoded as one text, every byte
   * outside A-Z a-z 0-9 - . _ ~ written as '%' and two upper-case hexadecimal digits. The space
   * is "%20", so for the token "sl.A/b+c" the URL ends in "?authorization=Bearer%20sl.A%2Fb%2Bc";
   * a fixture that tells tokens apart matches exactly that text (kvdbx_fake.h). A token longer
   * than 8184 bytes is sent cut to that length (kvdbx_set_token()). A transport that talks to
   * the real service should move the value into an Authorization header and keep it out of
   * logs. The token refresh posts a form, with the refresh token in the body and no token in
   * the URL; the long-poll carries none either.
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

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KVDBX_TRANSPORT_H */
