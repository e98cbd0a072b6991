/**
 * @file kvdbx.h
 * @brief kvdbx: a client library for version 2 of the Dropbox HTTP API. The one header a host
 * includes.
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
 *
 * @par Headers
 * This header includes the headers of the areas below, in their reading order; each compiles
 * alone as well, for a host that wants only part of the interface.
 * - kvdbx/common.h: ::KVDBX_API, the version of the headers (::KVDBX_VERSION_STRING), the
 *   client handle ::kvdbx_client, the error codes, the failure classes, kvdbx_strerror() and
 *   kvdbx_version().
 * - kvdbx/client.h: the client interface: clients, credentials and settings, the last error,
 *   listings and the entry table, metadata, temporary links.
 * - kvdbx/transport.h: the transport records ::kvdbx_transport and ::kelvaron_io, and
 *   kvdbx_client_set_transport().
 * - kvdbx/login.h: logins with PKCE, renewed credentials, revocation, the account.
 * - kvdbx/changes.h: revs, content hashes and times, listings with options, downloads, and
 *   the changes since a stored cursor.
 * - kvdbx/content_hash.h: the content hasher.
 * - kvdbx/writing.h: folders made, deleted, moved and copied; uploads.
 * - kvdbx/search.h: search by name and content.
 * - kvdbx/thumbnails.h: thumbnails and media info.
 * - kvdbx/spaces.h: a team's space, what others shared, shared links.
 * - kvdbx/flat.h: the flat API on the default client, with the whole description of each
 *   function that has a kvdbx_client_* twin.
 *
 * The host tables and the transports keep headers of their own: kvdbx_backend.h, kvrch.h,
 * kvdbx_fake.h and kvdbx_io_curl.h, each of which includes this one.
 */
#ifndef KVDBX_H
#define KVDBX_H

#include "kvdbx/common.h"
#include "kvdbx/client.h"
#include "kvdbx/transport.h"
#include "kvdbx/login.h"
#include "kvdbx/changes.h"
#include "kvdbx/content_hash.h"
#include "kvdbx/writing.h"
#include "kvdbx/search.h"
#include "kvdbx/thumbnails.h"
#include "kvdbx/spaces.h"
#include "kvdbx/flat.h"

#endif /* KVDBX_H */
