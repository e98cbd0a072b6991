/**
 * @file kvdbx/content_hash.h
 * @brief The content hasher: the service's "content_hash" of bytes that a host holds or
 * downloaded.
 *
 * @par Charter
 * - State: a hasher belongs to no client and touches no state of the library; nothing here
 *   records an error.
 * - Errors: only kvdbx_content_hasher_final() fails, with -::KVDBX_INVALID_ARG.
 * - NULL: a NULL hasher does nothing (NULL from kvdbx_content_hasher_new() when memory runs
 *   out).
 * - Ownership: the caller owns a hasher and releases it with kvdbx_content_hasher_free().
 */
#ifndef KVDBX_CONTENT_HASH_H
#define KVDBX_CONTENT_HASH_H

#include "kvdbx/common.h"

#ifdef __cplusplus
extern "C" {
#endif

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

#ifdef __cplusplus
}
#endif

#endif /* KVDBX_CONTENT_HASH_H */
