// SHA-256 (FIPS 180-4), incremental and allocation-free: the digest behind the service's content
// hash and the S256 challenge of a login with PKCE.
//
// The library carries its own rather than linking a cryptographic library: an Android host's
// process offers none that a library may rely on (no libcrypto in the platform's stable
// interface), bundling one would multiply the library's size for one function, and SHA-256 is a
// few hundred lines that the standard's test vectors check completely. Nothing here keys or
// compares secrets, so constant-time concerns do not arise: the inputs are content and a
// verifier that is sent in the clear anyway.
#ifndef KVDBX_SHA256_H
#define KVDBX_SHA256_H

#include <cstddef>
#include <cstdint>

inline constexpr size_t kSha256DigestSize = 32;
inline constexpr size_t kSha256BlockSize = 64;
// Lower-case hexadecimal digits of a digest, without the terminating NUL.
inline constexpr size_t kSha256HexLength = 2 * kSha256DigestSize;

// A hash in progress. Plain data: copyable, no destructor; kvdbx_sha256_init makes it ready.
struct kvdbx_sha256 {
  uint32_t state[8];
  uint64_t length;                  // bytes fed so far (the standard's bit length is 8 times it)
  uint8_t block[kSha256BlockSize];  // the part of the current block fed so far
  uint32_t block_used;              // bytes in block, 0 to 63 between calls
};

// Starts a hash of the empty message.
void kvdbx_sha256_init(kvdbx_sha256 *ctx);
// Feeds len bytes; data may be null only when len is 0.
void kvdbx_sha256_update(kvdbx_sha256 *ctx, const void *data, size_t len);
// Writes the digest of everything fed since init. The context is spent: init it again before
// feeding more.
void kvdbx_sha256_final(kvdbx_sha256 *ctx, uint8_t digest[kSha256DigestSize]);
// The digest of one message, in one call.
void kvdbx_sha256_digest(const void *data, size_t len, uint8_t digest[kSha256DigestSize]);
// Writes the 64 lower-case hexadecimal digits of a digest and a NUL into hex (65 bytes).
void kvdbx_sha256_hex(const uint8_t digest[kSha256DigestSize], char hex[kSha256HexLength + 1]);

// The compression functions the library carries. By default every hash uses the fastest one the
// processor runs, chosen by CPUID at the first hash: the x86-64 SHA extensions where present,
// the portable code everywhere else (and under valgrind, which hides the extensions' CPUID bit
// because it cannot run them). The choice can be overridden so that the tests and benchmarks
// run each implementation the machine has; the library itself never overrides it.
enum class kvdbx_sha256_impl : int {
  kPortable,
  kShaNi,  // x86-64 SHA extensions with SSSE3 and SSE4.1
};
inline constexpr kvdbx_sha256_impl kSha256Impls[] = {kvdbx_sha256_impl::kPortable,
                                                     kvdbx_sha256_impl::kShaNi};

// Whether this build and this processor can run impl.
bool kvdbx_sha256_impl_available(kvdbx_sha256_impl impl);
// A short lower-case name for impl ("portable", "sha-ni").
const char *kvdbx_sha256_impl_name(kvdbx_sha256_impl impl);
// The implementation the hashes run with (choosing it first if nothing has yet).
kvdbx_sha256_impl kvdbx_sha256_current_impl();
// Makes every hash from now on run with impl, and gives true; gives false and changes nothing
// when impl is not available. Contexts in progress carry on with the new one, which computes the
// same function. Not for use while other threads hash: a test or benchmark switch.
bool kvdbx_sha256_use_impl(kvdbx_sha256_impl impl);

#endif  // KVDBX_SHA256_H
