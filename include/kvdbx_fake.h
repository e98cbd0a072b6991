/* kvdbx fixture transport: answers the library's requests from canned replies, so that every
 * operation can run without a network.
 *
 * Charter
 * - One process-wide fixture table, separate from the client state; loading or resetting it
 *   while the fixture transport is installed takes effect at the next request.
 * - A request is answered by the first loaded fixture whose "match" text occurs in the URL and,
 *   for a POST, whose optional "body_match" text occurs in the body.
 * - Every text the transport hands out is allocated with malloc and may be released with free().
 *
 * Fixture document: a strict JSON array of objects
 *   {"match": string, "status": integer, "body": string, "body_match": string (optional)};
 * other elements, and objects missing a required member or holding it with another type, are
 * passed over. Texts are taken up to their first NUL.
 */
#ifndef KVDBX_FAKE_H
#define KVDBX_FAKE_H

#include "kvdbx.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Releases every loaded fixture. */
KVDBX_API void kvdbx_fake_reset(void);

/* Replaces the fixture table with the fixtures of a document. The old fixtures are released
 * first, whatever the outcome. NULL, text that is not strict JSON and a root that is not an
 * array give -1 and an empty table; running out of memory gives -1 and keeps the fixtures added
 * so far. Returns 0 otherwise, also when no element became a fixture. */
KVDBX_API int kvdbx_fake_load(const char *json);

/* Fills *io (required) with the fixture transport's callbacks and a NULL context; returns io.
 * The record may live on the caller's stack, since kvdbx_set_io copies it.
 * An unanswered request fails with the error text "fake: no fixture matched". */
KVDBX_API kelvaron_io *kvdbx_io_fake(kelvaron_io *io);

#ifdef __cplusplus
}
#endif

#endif /* KVDBX_FAKE_H */
