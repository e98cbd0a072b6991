// The arena of the entry table's texts.
#include "kvdbx_arena.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

bool kvdbx_arena_reserve(kvdbx_text_arena *a, size_t n) {
  // `used` never exceeds `size`, so this subtraction cannot wrap, whereas `used + n` could for a
  // huge n.
  if (a->last && a->last->size - a->used >= n) return true;
  const bool regular = n <= a->next_size;
  const size_t size = regular ? a->next_size : n;
  if (size > SIZE_MAX - sizeof(kvdbx_arena_block)) return false;
  auto *block = static_cast<kvdbx_arena_block *>(std::malloc(sizeof(kvdbx_arena_block) + size));
  if (!block) return false;
  block->prev = a->last;
  block->size = size;
  a->last = block;
  a->used = 0;
  // Only regular blocks advance the growth: 16 KiB, 32 KiB and so on, with 512 KiB reaching the 1
  // MiB cap. A 40 KiB request on a fresh arena leaves `next_size` at 16 KiB.
  if (regular) a->next_size = size >= kArenaMaxBlock / 2 ? kArenaMaxBlock : size * 2;
  return true;
}

char *kvdbx_arena_alloc(kvdbx_text_arena *a, size_t n) {
  if (!kvdbx_arena_reserve(a, n)) return nullptr;
  char *at = a->last->data() + a->used;
  a->used += n;
  return at;
}

char *kvdbx_arena_copy(kvdbx_text_arena *a, std::string_view text) {
  // Otherwise `size() + 1` would wrap to 0 and the copy would overrun its room.
  if (text.size() == SIZE_MAX) return nullptr;
  char *copy = kvdbx_arena_alloc(a, text.size() + 1);
  if (!copy) return nullptr;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

void kvdbx_arena_release(kvdbx_text_arena *a) {
  for (kvdbx_arena_block *b = a->last; b;) {
    // Read before the free, since the link lives inside the block.
    kvdbx_arena_block *prev = b->prev;
    std::free(b);
    b = prev;
  }
  *a = kvdbx_text_arena{};
}
