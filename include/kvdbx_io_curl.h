/**
 * @file kvdbx_io_curl.h
 * @brief The libcurl transport: a ::kelvaron_io whose callbacks perform real HTTPS exchanges,
 * and a ::kvdbx_transport on the same handle (kvdbx_io_curl_transport(); to prefer).
 *
 * @par Charter
 * - Built only where libcurl is found; a separate library (libkvdbx_io_curl) so that hosts that
 *   bring their own transport do not carry libcurl. CMake: component io_curl, target
 *   kvdbx::kvdbx_io_curl; pkg-config: kvdbx-io-curl.
 * - Certificate and host-name verification are always on; redirects are never followed; only
 *   HTTPS URLs are accepted.
 * - The access token never travels in the request line: the URL's "authorization" query
 *   parameter is moved into an Authorization header before sending, and no error text names the
 *   URL or the token.
 * - One curl handle per transport, reused, so that the pages of a listing share a connection.
 * - Replies are asked for compressed (gzip) and decoded before the library gets them; a reply
 *   that does not decode fails the exchange.
 * - Texts handed to the library are allocated with malloc; the record's free callback releases
 *   them.
 * - Threads: a transport serves one request at a time, like a client: give each client (or
 *   each thread) a transport of its own. Transports share nothing while they run; creating and
 *   destroying them is safe from any thread (libcurl's global set-up is done once, under a lock,
 *   when the first transport is created, and released with the last).
 * - Interruption: a host's flag, set from a signal handler for instance, ends the exchange in
 *   flight (kvdbx_io_curl_set_abort_flag()).
 */
#ifndef KVDBX_IO_CURL_H
#define KVDBX_IO_CURL_H

#include <signal.h>

#include "kvdbx.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @brief Options of a curl transport; a zeroed record gives all the defaults. */
typedef struct kvdbx_curl_options {
  const char *ca_file;          /**< PEM bundle of trusted CAs; NULL or "": the system's store */
  long connect_timeout_ms;      /**< 0 or less: 10000 */
  long total_timeout_ms;        /**< 0 or less: 60000; a long-poll gets (its timeout + 90) s
                                     when that is longer (see ::kelvaron_io) */
  uint64_t max_reply_bytes;     /**< 0: 64 MiB; a larger reply fails the exchange (for a
                                     compressed one, its decoded size) */
} kvdbx_curl_options;

/** @brief A curl transport: one curl handle and its options. Opaque. */
typedef struct kvdbx_curl kvdbx_curl;

/**
 * @name libcurl transport
 * @{
 */

/**
 * @brief Creates a transport and fills *io with its callbacks and context.
 *
 * A failed exchange hands the library an error text that never names the URL, the host or the
 * token: a fixed text of the transport's own for the usual failures, else "HTTPS request
 * failed: " and libcurl's static description of its error code (curl_easy_strerror(), such as
 * "Transferred a partial file"). Each text begins with the tag of its class
 * (::KVDBX_FAILURE_TAG_TRANSIENT and the others, kvdbx.h), which the library takes off:
 * kvdbx_last_error() shows the text alone, and kvdbx_failure_class() the class.
 * - ::KVDBX_FAILURE_TIMEOUT: "request timed out" (the connect or the total time-out).
 * - ::KVDBX_FAILURE_TRANSIENT: "could not connect to the server" (refused), "server closed the
 *   connection without a reply" (dropped), "sending the request failed", "receiving the reply
 *   failed", "TLS handshake failed", a name that did not resolve, and libcurl's other network
 *   faults ("HTTPS request failed: ...").
 * - ::KVDBX_FAILURE_PERMANENT: "server certificate failed verification", "CA file could not be
 *   read", "reply larger than N bytes", "reply holds a NUL byte", "reply encoding could not be
 *   decoded", "only HTTPS URLs are supported", "malformed URL", "request interrupted" (the
 *   abort flag: the host's own wish), an authorization value or content type that a header
 *   cannot carry, memory that ran out, and libcurl's faults of set-up and TLS configuration.
 *
 * @param options The options, copied; ca_file need only stay valid during the call.
 * @param io The record to fill (required); install it with kvdbx_set_io().
 * @par NULL and 0
 * NULL options give all the defaults. A NULL io gives NULL.
 * @return The transport, or NULL when io is NULL, libcurl cannot be initialised or memory runs
 *   out (*io is then zeroed).
 * @par Ownership
 * The caller owns the transport and releases it with kvdbx_io_curl_destroy(); it must outlive
 * its installation.
 */
KVDBX_API kvdbx_curl *kvdbx_io_curl_create(const kvdbx_curl_options *options, kelvaron_io *io);

/**
 * @brief Gives the transport a flag that interrupts its exchanges.
 *
 * While *flag is not 0, an exchange in flight ends within a fraction of a second (libcurl
 * looks at the flag while it sends, while it waits for the reply and while it receives it), and
 * a new one is not started: both fail, with the error text "request interrupted", as exchanges
 * that did not take place (the library records ::KVDBX_TRANSPORT). The transport only reads the
 * flag; lowering it again lets the next exchange go ahead. Setting the flag is safe in a signal
 * handler.
 *
 * @param curl The transport.
 * @param flag The flag, or NULL.
 * @par NULL and 0
 * A NULL flag removes the one given before. A NULL curl gives -1.
 * @retval 0 The flag is in use.
 * @retval -1 curl is NULL, or libcurl refused the setting (the flag given before stays).
 * @par Ownership
 * The flag is the caller's; it must stay valid until the transport is destroyed or given
 * another flag.
 */
KVDBX_API int kvdbx_io_curl_set_abort_flag(kvdbx_curl *curl, const volatile sig_atomic_t *flag);

/**
 * @brief Fills a ::kvdbx_transport record that performs its exchanges on the same handle as the
 * transport's ::kelvaron_io (one connection, the same certificate checks, time-outs, reply cap
 * and abort flag); prefer it.
 *
 * The request's headers go as given (a header that holds a line break is refused), its body as
 * body_size bytes; a request without a Content-Type gets none. The reply's headers are handed
 * over, its body as bytes (NUL bytes included) under the reply cap. A request with a writer
 * gets the reply's bytes piece by piece as they arrive, after the status and headers; they are
 * the host's to hold, so neither the reply cap nor the total time-out applies to them: a
 * transfer that moves no byte for the total time-out fails instead.
 *
 * @param curl The transport.
 * @param t The record to fill.
 * @par NULL and 0
 * A NULL curl or t gives NULL and fills nothing.
 * @return t.
 * @par Ownership
 * The record is the caller's; install it with kvdbx_client_set_transport(). One handle serves
 * one request at a time: do not install both of its records on clients used in parallel.
 */
KVDBX_API kvdbx_transport *kvdbx_io_curl_transport(kvdbx_curl *curl, kvdbx_transport *t);

/**
 * @brief Releases the transport and its connection.
 * @param curl The transport.
 * @par NULL and 0
 * NULL does nothing.
 * @par Result
 * Nothing. Uninstall the transport first (kvdbx_set_io(NULL)) if it is installed.
 * @par Ownership
 * The transport is released; a record filled from it must not be installed again.
 */
KVDBX_API void kvdbx_io_curl_destroy(kvdbx_curl *curl);

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KVDBX_IO_CURL_H */
