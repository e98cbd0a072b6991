/**
 * @file kvdbx_fake.h
 * @brief The fixture transport: answers the library's requests from canned replies, so that
 * every operation can run without a network.
 *
 * @par Charter
 * - State: each fixture instance, ::kvdbx_fake, is a fixture table of its own, separate from
 *   every client. kvdbx_fake_new() makes one; kvdbx_fake_load(), kvdbx_fake_reset() and
 *   kvdbx_io_fake() work on one default instance. A record filled by kvdbx_fake_transport()
 *   answers from its instance (its ctx); loading or resetting the instance while the record is
 *   installed takes effect at the next request. No function here installs the transport:
 *   install the record with kvdbx_client_set_io() or kvdbx_set_io() (or pass it to a handler
 *   operation).
 * - Matching: a request is answered by the first loaded fixture whose "match" text occurs in the
 *   URL and, for a POST, whose "body_match" text, when it has one, occurs in the body. The
 *   answer is the fixture's status and a copy of its body. A request that no fixture answers
 *   fails with the transport error "fake: no fixture matched", which the library records as
 *   ::KVDBX_TRANSPORT.
 * - Errors: kvdbx_fake_load() returns 0 or -1 and records nothing in the client state.
 * - Ownership: the table keeps its own copies of the fixture texts. Every text the transport
 *   hands out is allocated with malloc and may be released with free() as well as through the
 *   record's free callback.
 * - Threads: an instance may answer the requests of several clients on several threads at
 *   once, as long as nobody loads, resets or frees it meanwhile; different instances share
 *   nothing. Give each client its own instance, and each thread's fixtures never meet.
 *
 * @par Fixture document
 * A strict JSON array of objects
 * `{"match": string, "status": integer, "body": string, "body_match": string}`, where
 * "body_match" is optional. Other elements, and objects missing "match", "status" or "body" or
 * holding one of them with another type, are passed over; a "body_match" that is not a string
 * counts as absent. Only the first occurrence of a key counts, and texts are taken up to their
 * first NUL. Example, a folder listed in one page:
 * @code{.json}
 * [{"match": "/2/files/list_folder", "status": 200,
 *   "body": "{\"entries\":[{\".tag\":\"file\",\"name\":\"a.txt\",\"id\":\"id:1\",\"size\":3}],\"has_more\":false}"}]
 * @endcode
 * A "match" of "/2/files/list_folder" also occurs in the URLs of the other requests of its
 * family: the continuation ("/2/files/list_folder/continue"), the latest cursor
 * ("/2/files/list_folder/get_latest_cursor") and the long-poll
 * ("/2/files/list_folder/longpoll"). Placed first, it answers them all, and the mistake need
 * not show as a failure: a latest cursor asked for then gets the listing page, which holds a
 * "cursor" too. Put the fixtures of those requests first; or, through ::kelvaron_io, whose
 * service URLs carry the token as their query, match the first page with
 * "/2/files/list_folder?" (a ::kvdbx_transport's URLs have no query). A fixture that tells
 * credentials apart matches the URL's token as ::kelvaron_io::post describes it,
 * "authorization=Bearer%20" and the token percent-encoded.
 *
 * @par Fixtures for the transport with headers and bytes
 * Three optional members serve the ::kvdbx_transport of kvdbx_fake_http_transport(); a document
 * without them keeps the meaning above for both records:
 * - "headers": an object of names and texts, the reply's headers (members of other types are
 *   left out);
 * - "body_base64": the reply's body as base64 (RFC 4648, padded), bytes that may hold NUL
 *   bytes; it takes the place of "body", which may then be missing. A text that is not base64
 *   passes the fixture over. Through ::kelvaron_io the body is a text, cut at its first NUL;
 * - "match_headers": an object of names and texts that the request must carry (names without
 *   regard to case, values exactly). A fixture with it never answers a ::kelvaron_io request,
 *   which carries no headers.
 * "body_match" is searched in the request's body bytes. A request that streams its reply gets
 * the body in pieces of at most 64 KiB, after the status and headers. Example, a download:
 * @code{.json}
 * [{"match": "/2/files/download", "status": 200,
 *   "match_headers": {"Dropbox-API-Arg": "{\"path\":\"/a.bin\"}"},
 *   "headers": {"Dropbox-API-Result": "{\".tag\":\"file\",\"name\":\"a.bin\",\"size\":3}"},
 *   "body_base64": "YQBi"}]
 * @endcode
 */
#ifndef KVDBX_FAKE_H
#define KVDBX_FAKE_H

#include "kvdbx.h"

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @name Fixture transport
 * @{
 */

/**
 * @brief Releases every loaded fixture; the table is then empty, and every request fails with
 * "fake: no fixture matched".
 * @par NULL and 0
 * No arguments.
 * @par Result
 * Nothing. Records nothing.
 * @par Ownership
 * Texts the transport handed out before stay valid: they are copies.
 */
KVDBX_API void kvdbx_fake_reset(void);

/**
 * @brief Replaces the fixture table with the fixtures of a document.
 *
 * The old fixtures are released first, whatever the outcome, as by kvdbx_fake_reset().
 *
 * @param json The fixture document, NUL-terminated.
 * @par NULL and 0
 * NULL gives -1 and an empty table.
 * @retval 0 The table holds the document's fixtures, also when no element became one.
 * @retval -1 json is NULL, is not strict JSON, or its root is not an array: the table is empty;
 *   or memory ran out: the table keeps the fixtures added so far.
 * @par Ownership
 * The table copies what it keeps; json need not outlive the call.
 */
KVDBX_API int kvdbx_fake_load(const char *json);

/**
 * @brief Fills a transport record with the fixture transport's callbacks and a NULL context.
 *
 * Its post and get callbacks answer from the fixture table (get never matches a fixture that
 * has a "body_match"); its free callback releases with free().
 *
 * @param io The record to fill (required).
 * @par NULL and 0
 * io must not be NULL.
 * @return io.
 * @par Ownership
 * The record is the caller's and may live on the caller's stack, since kvdbx_set_io() copies it.
 */
KVDBX_API kelvaron_io *kvdbx_io_fake(kelvaron_io *io);

/**
 * @brief A fixture instance: one fixture table. Opaque; made with kvdbx_fake_new(), released
 * with kvdbx_fake_free().
 */
typedef struct kvdbx_fake kvdbx_fake;

/**
 * @brief Makes a fixture instance with an empty table.
 * @par NULL and 0
 * No arguments.
 * @return The instance, or NULL when memory runs out.
 * @par Ownership
 * The caller owns the instance and releases it with kvdbx_fake_free().
 */
KVDBX_API kvdbx_fake *kvdbx_fake_new(void);

/**
 * @brief Replaces the instance's fixture table with the fixtures of a document, as
 * kvdbx_fake_load() does for the default instance.
 * @param f The instance.
 * @param fixtures_json The fixture document, NUL-terminated.
 * @par NULL and 0
 * A NULL f gives -1 and changes nothing; a NULL text gives -1 and an empty table.
 * @retval 0 The table holds the document's fixtures.
 * @retval -1 As for kvdbx_fake_load(), or f is NULL.
 * @par Ownership
 * The instance copies what it keeps; the text need not outlive the call.
 */
KVDBX_API int kvdbx_fake_set(kvdbx_fake *f, const char *fixtures_json);

/**
 * @brief Fills a transport record whose callbacks answer from the instance: its ctx is f.
 * @param f The instance; NULL names the default instance, as kvdbx_io_fake() does.
 * @param io The record to fill.
 * @par NULL and 0
 * A NULL io gives NULL and fills nothing.
 * @return io.
 * @par Ownership
 * The record is the caller's and may live on the caller's stack; the instance must outlive
 * every installation of it.
 */
KVDBX_API kelvaron_io *kvdbx_fake_transport(kvdbx_fake *f, kelvaron_io *io);

/**
 * @brief Fills a ::kvdbx_transport record whose exchange answers from the instance: its ctx is
 * f. Each reply's headers and body are fresh copies, released by the record's release.
 * @param f The instance; NULL names the default instance.
 * @param t The record to fill (every field written: struct_size, flags 0, ctx, exchange,
 *   release).
 * @par NULL and 0
 * A NULL t gives NULL and fills nothing.
 * @return t.
 * @par Ownership
 * The record is the caller's and may live on the caller's stack; install it with
 * kvdbx_client_set_transport(). The instance must outlive every installation of it.
 */
KVDBX_API kvdbx_transport *kvdbx_fake_http_transport(kvdbx_fake *f, kvdbx_transport *t);

/**
 * @brief Releases an instance and its fixtures.
 * @param f The instance.
 * @par NULL and 0
 * NULL does nothing.
 * @par Result
 * Nothing.
 * @par Ownership
 * Texts the instance handed out stay valid (they are copies). Uninstall its records first: a
 * request through one would read released memory.
 */
KVDBX_API void kvdbx_fake_free(kvdbx_fake *f);

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KVDBX_FAKE_H */
