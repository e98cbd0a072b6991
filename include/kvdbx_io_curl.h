/* kvdbx libcurl transport: a kelvaron_io whose callbacks perform real HTTPS exchanges.
 *
 * Charter
 * - Built only where libcurl is found; a separate library (libkvdbx_io_curl) so that hosts that
 *   bring their own transport do not carry libcurl.
 * - Certificate and host-name verification are always on; redirects are never followed.
 * - The access token never travels in the request line: the URL's "authorization" query
 *   parameter is moved into an Authorization header before sending, and no error text names the
 *   URL or the token.
 * - One curl handle per transport, reused, so that the pages of a listing share a connection.
 * - Texts handed to the library are allocated with malloc; the record's free callback releases
 *   them.
 */
#ifndef KVDBX_IO_CURL_H
#define KVDBX_IO_CURL_H

#include "kvdbx.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kvdbx_curl_options {
  const char *ca_file;          /* PEM bundle of trusted CAs; NULL: the system's store */
  long connect_timeout_ms;      /* 0: 10000 */
  long total_timeout_ms;        /* 0: 60000 */
  uint64_t max_reply_bytes;     /* 0: 64 MiB; a larger reply fails the exchange */
} kvdbx_curl_options;

typedef struct kvdbx_curl kvdbx_curl;

/* Creates a transport from options (NULL: all defaults) and fills *io (required) with its
 * callbacks and context. Returns the transport, or NULL when libcurl cannot be initialised or
 * memory runs out (*io is then zeroed). The transport must outlive its installation. */
KVDBX_API kvdbx_curl *kvdbx_io_curl_create(const kvdbx_curl_options *options, kelvaron_io *io);

/* Releases the transport and its connection. NULL does nothing. Uninstall it first
 * (kvdbx_set_io(NULL)) if it is installed. */
KVDBX_API void kvdbx_io_curl_destroy(kvdbx_curl *curl);

#ifdef __cplusplus
}
#endif

#endif /* KVDBX_IO_CURL_H */
