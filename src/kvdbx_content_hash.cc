// The service's content hash of a file, from its bytes: the content is cut into blocks of 4 MiB
// (the last one may be shorter), each block is hashed with SHA-256, and the hash is the SHA-256
// of the concatenated block digests, in lower-case hexadecimal. Empty content has no block, so
// its hash is the SHA-256 of the empty text.
//
// The hasher keeps two SHA-256 contexts: one over the current block and one over the digests of
// the blocks completed so far. A block is completed as soon as its 4 MiB are fed, so that content
// of exactly a multiple of 4 MiB has no empty block at the end.
#include <cstdlib>
#include <type_traits>

#include "kvdbx.h"
#include "kvdbx_sha256.h"

namespace {

constexpr uint64_t kContentBlockSize = 4 * 1024 * 1024;

enum class HasherState : int32_t {
  kOpen,     // takes content
  kSpoiled,  // was handed a null pointer with a length: its final is refused
  kSpent,    // final was called: takes nothing more, its final is refused
};

}  // namespace

struct kvdbx_content_hasher {
  kvdbx_sha256 block;    // the current block
  kvdbx_sha256 blocks;   // the digests of the completed blocks
  uint64_t block_fill;   // bytes of the current block fed so far, below kContentBlockSize
  HasherState state;
};

// Allocated with malloc and used without a constructor.
static_assert(std::is_trivially_copyable_v<kvdbx_content_hasher> &&
              std::is_trivially_default_constructible_v<kvdbx_content_hasher>);

namespace {

void complete_block(kvdbx_content_hasher *h) {
  uint8_t digest[kSha256DigestSize];
  kvdbx_sha256_final(&h->block, digest);
  kvdbx_sha256_update(&h->blocks, digest, sizeof digest);
  kvdbx_sha256_init(&h->block);
  h->block_fill = 0;
}

void write_empty(char *hex_out) {
  if (hex_out != nullptr) hex_out[0] = '\0';
}

}  // namespace

extern "C" {

kvdbx_content_hasher *kvdbx_content_hasher_new(void) {
  auto *h = static_cast<kvdbx_content_hasher *>(std::malloc(sizeof(kvdbx_content_hasher)));
  if (h == nullptr) return nullptr;
  kvdbx_sha256_init(&h->block);
  kvdbx_sha256_init(&h->blocks);
  h->block_fill = 0;
  h->state = HasherState::kOpen;
  return h;
}

void kvdbx_content_hasher_update(kvdbx_content_hasher *h, const void *data, size_t len) {
  if (h == nullptr || len == 0 || h->state != HasherState::kOpen) return;
  if (data == nullptr) {
    h->state = HasherState::kSpoiled;
    return;
  }
  const auto *bytes = static_cast<const uint8_t *>(data);
  while (len > 0) {
    const uint64_t room = kContentBlockSize - h->block_fill;
    const size_t take = len < room ? len : static_cast<size_t>(room);
    kvdbx_sha256_update(&h->block, bytes, take);
    h->block_fill += take;
    bytes += take;
    len -= take;
    if (h->block_fill == kContentBlockSize) complete_block(h);
  }
}

int kvdbx_content_hasher_final(kvdbx_content_hasher *h, char hex_out[65]) {
  if (h == nullptr || hex_out == nullptr) {
    write_empty(hex_out);
    return -KVDBX_INVALID_ARG;
  }
  if (h->state != HasherState::kOpen) {
    h->state = HasherState::kSpent;
    write_empty(hex_out);
    return -KVDBX_INVALID_ARG;
  }
  if (h->block_fill > 0) complete_block(h);
  uint8_t digest[kSha256DigestSize];
  kvdbx_sha256_final(&h->blocks, digest);
  kvdbx_sha256_hex(digest, hex_out);
  h->state = HasherState::kSpent;
  return 0;
}

void kvdbx_content_hasher_free(kvdbx_content_hasher *h) { std::free(h); }

}  // extern "C"
