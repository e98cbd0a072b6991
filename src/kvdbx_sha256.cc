// SHA-256 as FIPS 180-4 defines it: the compression function over 64-byte blocks, the padding
// with the message's bit length, and the lower-case hexadecimal form of a digest.
//
// The feeding and the portable compression are constexpr (templates over the byte type, so that
// a string literal can be hashed by the compiler), which lets the translation unit check two of
// the standard's vectors before it is even linked; the tests check the rest. At run time whole
// blocks go to the compression chosen for the processor (kvdbx_sha256_blocks.h).
#include "kvdbx_sha256.h"

#include <atomic>
#include <bit>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "kvdbx_sha256_blocks.h"

namespace {

// The initial hash value: the first 32 bits of the fractional parts of the square roots of the
// first 8 primes.
constexpr uint32_t kInitial[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab,
    0x5be0cd19,
};

static_assert(sizeof(kvdbx_sha256::state) == sizeof(kInitial));
static_assert(sizeof(kvdbx_sha256::block) == kSha256BlockSize);

template <typename Byte>
constexpr uint32_t load_be32(const Byte *p) {
  return (uint32_t{static_cast<uint8_t>(p[0])} << 24) |
         (uint32_t{static_cast<uint8_t>(p[1])} << 16) |
         (uint32_t{static_cast<uint8_t>(p[2])} << 8) | uint32_t{static_cast<uint8_t>(p[3])};
}

// One round, written for the variables' roles to rotate by renaming rather than by moving
// eight values each round: d and h are the two the round changes.
constexpr void one_round(uint32_t a, uint32_t b, uint32_t c, uint32_t &d, uint32_t e, uint32_t f,
                         uint32_t g, uint32_t &h, uint32_t k_plus_w) {
  const uint32_t sum1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
  const uint32_t choose = g ^ (e & (f ^ g));           // (e & f) ^ (~e & g)
  const uint32_t majority = (a & b) | (c & (a | b));  // (a & b) ^ (a & c) ^ (b & c)
  const uint32_t sum0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
  const uint32_t t1 = h + sum1 + choose + k_plus_w;
  d += t1;
  h = t1 + sum0 + majority;
}

// One application of the compression function to a 64-byte block. The message schedule is
// kept as its sixteen newest words, extended eight at a time just before the rounds use them.
template <typename Byte>
constexpr void compress(uint32_t state[8], const Byte *block) {
  uint32_t w[16];
  for (int t = 0; t < 16; t++) w[t] = load_be32(block + 4 * t);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (int t = 0; t < 64; t += 8) {
    for (int i = t; t >= 16 && i < t + 8; i++) {
      const uint32_t w15 = w[(i - 15) & 15];
      const uint32_t w2 = w[(i - 2) & 15];
      const uint32_t s0 = std::rotr(w15, 7) ^ std::rotr(w15, 18) ^ (w15 >> 3);
      const uint32_t s1 = std::rotr(w2, 17) ^ std::rotr(w2, 19) ^ (w2 >> 10);
      w[i & 15] += s0 + w[(i - 7) & 15] + s1;
    }
    one_round(a, b, c, d, e, f, g, h, kSha256Round[t] + w[t & 15]);
    one_round(h, a, b, c, d, e, f, g, kSha256Round[t + 1] + w[(t + 1) & 15]);
    one_round(g, h, a, b, c, d, e, f, kSha256Round[t + 2] + w[(t + 2) & 15]);
    one_round(f, g, h, a, b, c, d, e, kSha256Round[t + 3] + w[(t + 3) & 15]);
    one_round(e, f, g, h, a, b, c, d, kSha256Round[t + 4] + w[(t + 4) & 15]);
    one_round(d, e, f, g, h, a, b, c, kSha256Round[t + 5] + w[(t + 5) & 15]);
    one_round(c, d, e, f, g, h, a, b, kSha256Round[t + 6] + w[(t + 6) & 15]);
    one_round(b, c, d, e, f, g, h, a, kSha256Round[t + 7] + w[(t + 7) & 15]);
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

void blocks_portable(uint32_t state[8], const uint8_t *data, size_t blocks) {
  for (; blocks > 0; blocks--, data += kSha256BlockSize) compress(state, data);
}

// The compression for whole blocks at run time: null until the first hash chooses one. Relaxed
// atomics, because hosts may hash on several threads at once and every thread that finds it
// null chooses the same.
constinit std::atomic<kvdbx_sha256_blocks_fn> g_blocks{nullptr};

kvdbx_sha256_blocks_fn blocks_of(kvdbx_sha256_impl impl) {
#if defined(KVDBX_SHA256_SHA_NI)
  if (impl == kvdbx_sha256_impl::kShaNi) return kvdbx_sha256_blocks_sha_ni;
#endif
  return impl == kvdbx_sha256_impl::kPortable ? blocks_portable : nullptr;
}

kvdbx_sha256_impl fastest_available() {
  return kvdbx_sha256_impl_available(kvdbx_sha256_impl::kShaNi) ? kvdbx_sha256_impl::kShaNi
                                                                  : kvdbx_sha256_impl::kPortable;
}

kvdbx_sha256_blocks_fn chosen_blocks() {
  kvdbx_sha256_blocks_fn blocks = g_blocks.load(std::memory_order_relaxed);
  if (blocks == nullptr) {
    blocks = blocks_of(fastest_available());
    g_blocks.store(blocks, std::memory_order_relaxed);
  }
  return blocks;
}

// Compresses `count` whole blocks: with the portable code while the compiler evaluates, else
// with the processor's choice.
template <typename Byte>
constexpr void compress_blocks(uint32_t state[8], const Byte *data, size_t count) {
  if (std::is_constant_evaluated()) {
    for (; count > 0; count--, data += kSha256BlockSize) compress(state, data);
  } else {
    chosen_blocks()(state, reinterpret_cast<const uint8_t *>(data), count);
  }
}

// Copies len bytes into the context's block after what it holds.
template <typename Byte>
constexpr void buffer(kvdbx_sha256 &ctx, const Byte *data, size_t len) {
  if (std::is_constant_evaluated()) {
    for (size_t i = 0; i < len; i++) ctx.block[ctx.block_used + i] = static_cast<uint8_t>(data[i]);
  } else if (len > 0) {
    std::memcpy(ctx.block + ctx.block_used, data, len);
  }
  ctx.block_used += static_cast<uint32_t>(len);
}

constexpr void init(kvdbx_sha256 &ctx) {
  for (int i = 0; i < 8; i++) ctx.state[i] = kInitial[i];
  ctx.length = 0;
  for (uint8_t &byte : ctx.block) byte = 0;
  ctx.block_used = 0;
}

// Completes the buffered block first, then compresses whole blocks straight from the input, and
// keeps the rest for later.
template <typename Byte>
constexpr void feed(kvdbx_sha256 &ctx, const Byte *data, size_t len) {
  ctx.length += len;
  if (ctx.block_used > 0) {
    const size_t room = kSha256BlockSize - ctx.block_used;
    const size_t take = len < room ? len : room;
    buffer(ctx, data, take);
    data += take;
    len -= take;
    if (ctx.block_used < kSha256BlockSize) return;
    compress_blocks(ctx.state, ctx.block, 1);
    ctx.block_used = 0;
  }
  const size_t whole = len / kSha256BlockSize;
  if (whole > 0) compress_blocks(ctx.state, data, whole);
  buffer(ctx, data + whole * kSha256BlockSize, len % kSha256BlockSize);
}

// Pads with 0x80, zeros and the 64-bit big-endian bit length (the length is taken modulo 2^64
// bits, as the standard's limit of 2^64 - 1 bits allows), then writes the state big-endian.
constexpr void finish(kvdbx_sha256 &ctx, uint8_t digest[kSha256DigestSize]) {
  const uint64_t bits = ctx.length * 8;
  ctx.block[ctx.block_used++] = 0x80;
  if (ctx.block_used > kSha256BlockSize - 8) {
    while (ctx.block_used < kSha256BlockSize) ctx.block[ctx.block_used++] = 0;
    compress_blocks(ctx.state, ctx.block, 1);
    ctx.block_used = 0;
  }
  while (ctx.block_used < kSha256BlockSize - 8) ctx.block[ctx.block_used++] = 0;
  for (int i = 0; i < 8; i++) {
    ctx.block[kSha256BlockSize - 8 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  }
  compress_blocks(ctx.state, ctx.block, 1);
  for (int i = 0; i < 8; i++) {
    digest[4 * i] = static_cast<uint8_t>(ctx.state[i] >> 24);
    digest[4 * i + 1] = static_cast<uint8_t>(ctx.state[i] >> 16);
    digest[4 * i + 2] = static_cast<uint8_t>(ctx.state[i] >> 8);
    digest[4 * i + 3] = static_cast<uint8_t>(ctx.state[i]);
  }
  ctx.block_used = 0;
}

constexpr char kHexDigits[] = "0123456789abcdef";

// The compiler checks the unit against two of the standard's vectors: one block, and a message
// whose padding needs a second block.
constexpr bool digest_is(std::string_view message, std::string_view hex) {
  kvdbx_sha256 ctx{};
  init(ctx);
  feed(ctx, message.data(), message.size());
  uint8_t digest[kSha256DigestSize] = {};
  finish(ctx, digest);
  if (hex.size() != kSha256HexLength) return false;
  for (size_t i = 0; i < kSha256DigestSize; i++) {
    if (hex[2 * i] != kHexDigits[digest[i] >> 4] || hex[2 * i + 1] != kHexDigits[digest[i] & 15]) {
      return false;
    }
  }
  return true;
}
static_assert(digest_is("abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
static_assert(digest_is("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                        "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"));

}  // namespace

void kvdbx_sha256_init(kvdbx_sha256 *ctx) { init(*ctx); }

void kvdbx_sha256_update(kvdbx_sha256 *ctx, const void *data, size_t len) {
  if (len == 0) return;
  feed(*ctx, static_cast<const uint8_t *>(data), len);
}

void kvdbx_sha256_final(kvdbx_sha256 *ctx, uint8_t digest[kSha256DigestSize]) {
  finish(*ctx, digest);
}

void kvdbx_sha256_digest(const void *data, size_t len, uint8_t digest[kSha256DigestSize]) {
  kvdbx_sha256 ctx;
  init(ctx);
  kvdbx_sha256_update(&ctx, data, len);
  finish(ctx, digest);
}

void kvdbx_sha256_hex(const uint8_t digest[kSha256DigestSize], char hex[kSha256HexLength + 1]) {
  for (size_t i = 0; i < kSha256DigestSize; i++) {
    hex[2 * i] = kHexDigits[digest[i] >> 4];
    hex[2 * i + 1] = kHexDigits[digest[i] & 15];
  }
  hex[kSha256HexLength] = '\0';
}

bool kvdbx_sha256_impl_available(kvdbx_sha256_impl impl) {
  switch (impl) {
    case kvdbx_sha256_impl::kPortable: return true;
    case kvdbx_sha256_impl::kShaNi:
#if defined(KVDBX_SHA256_SHA_NI)
      return kvdbx_sha256_sha_ni_supported();
#else
      return false;
#endif
  }
  return false;
}

const char *kvdbx_sha256_impl_name(kvdbx_sha256_impl impl) {
  switch (impl) {
    case kvdbx_sha256_impl::kPortable: return "portable";
    case kvdbx_sha256_impl::kShaNi: return "sha-ni";
  }
  return "unknown";
}

kvdbx_sha256_impl kvdbx_sha256_current_impl() {
  const kvdbx_sha256_blocks_fn blocks = chosen_blocks();
  for (kvdbx_sha256_impl impl : kSha256Impls) {
    if (blocks_of(impl) == blocks) return impl;
  }
  return kvdbx_sha256_impl::kPortable;
}

bool kvdbx_sha256_use_impl(kvdbx_sha256_impl impl) {
  if (!kvdbx_sha256_impl_available(impl)) return false;
  g_blocks.store(blocks_of(impl), std::memory_order_relaxed);
  return true;
}
