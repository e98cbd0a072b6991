// SHA-256 as FIPS 180-4 defines it: the compression function over 64-byte blocks, the padding
// with the message's bit length, and the lower-case hexadecimal form of a digest.
//
// The feeding and the compression are constexpr (templates over the byte type, so that a string
// literal can be hashed by the compiler), which lets the translation unit check two of the
// standard's vectors before it is even linked; the tests check the rest.
#include "kvdbx_sha256.h"

#include <bit>
#include <string_view>

namespace {

// The round constants: the first 32 bits of the fractional parts of the cube roots of the first
// 64 primes.
constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
    0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
    0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
    0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
    0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
    0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
    0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2,
};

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

// One application of the compression function to a 64-byte block.
template <typename Byte>
constexpr void compress(uint32_t state[8], const Byte *block) {
  uint32_t w[64];
  for (int t = 0; t < 16; t++) w[t] = load_be32(block + 4 * t);
  for (int t = 16; t < 64; t++) {
    const uint32_t s0 = std::rotr(w[t - 15], 7) ^ std::rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
    const uint32_t s1 = std::rotr(w[t - 2], 17) ^ std::rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (int t = 0; t < 64; t++) {
    const uint32_t sum1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
    const uint32_t choose = (e & f) ^ (~e & g);
    const uint32_t t1 = h + sum1 + choose + kRound[t] + w[t];
    const uint32_t sum0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
    const uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    const uint32_t t2 = sum0 + majority;
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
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
    while (len > 0 && ctx.block_used < kSha256BlockSize) {
      ctx.block[ctx.block_used++] = static_cast<uint8_t>(*data++);
      len--;
    }
    if (ctx.block_used < kSha256BlockSize) return;
    compress(ctx.state, ctx.block);
    ctx.block_used = 0;
  }
  for (; len >= kSha256BlockSize; len -= kSha256BlockSize, data += kSha256BlockSize) {
    compress(ctx.state, data);
  }
  while (len > 0) {
    ctx.block[ctx.block_used++] = static_cast<uint8_t>(*data++);
    len--;
  }
}

// Pads with 0x80, zeros and the 64-bit big-endian bit length (the length is taken modulo 2^64
// bits, as the standard's limit of 2^64 - 1 bits allows), then writes the state big-endian.
constexpr void finish(kvdbx_sha256 &ctx, uint8_t digest[kSha256DigestSize]) {
  const uint64_t bits = ctx.length * 8;
  ctx.block[ctx.block_used++] = 0x80;
  if (ctx.block_used > kSha256BlockSize - 8) {
    while (ctx.block_used < kSha256BlockSize) ctx.block[ctx.block_used++] = 0;
    compress(ctx.state, ctx.block);
    ctx.block_used = 0;
  }
  while (ctx.block_used < kSha256BlockSize - 8) ctx.block[ctx.block_used++] = 0;
  for (int i = 0; i < 8; i++) {
    ctx.block[kSha256BlockSize - 8 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  }
  compress(ctx.state, ctx.block);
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
