// The entry table's texts, copied one after another into a few large heap blocks instead of a
// heap block each, and released together in one call. A listing of thousands of entries then
// makes a few dozen allocations for its texts, and emptying the table frees them without
// walking its entries.
//
// A block is never moved or grown once a text lies in it: a text stays where it was made until
// the arena is released, however many texts are added after it. That is what lets a listing
// append pages while the texts of the earlier ones stay valid for the host.
//
// One arena per client, written only by the thread that uses the client: no state is shared.
#ifndef KVDBX_ARENA_H
#define KVDBX_ARENA_H

#include <cstddef>
#include <string_view>

// One heap block of an arena: this header, then `size` bytes of texts.
struct kvdbx_arena_block {
  kvdbx_arena_block *prev;  // the block filled before this one, or null
  size_t size;
  char *data() { return reinterpret_cast<char *>(this + 1); }
};

// The first block's size, and the most that a block grows to: each new block is twice the one
// before up to the cap. A few pages of a listing fill a capped block; what the unused end of a
// block wastes stays below the cap.
inline constexpr size_t kArenaFirstBlock = 16 * 1024;
inline constexpr size_t kArenaMaxBlock = 1024 * 1024;

struct kvdbx_text_arena {
  kvdbx_arena_block *last = nullptr;  // the block texts go into; null before the first text
  size_t used = 0;                    // bytes of `last` taken
  // The size of the next block; room asked for beyond it gets a block of just that size, which
  // leaves the growth as it was.
  size_t next_size = kArenaFirstBlock;
};

// Makes sure that the next n bytes fit the current block, starting a new block when they do
// not (the rest of the old one stays unused: a block is never reallocated). False when the
// block cannot be allocated (nothing recorded; the arena is as it was). Texts of up to n bytes
// in all then cannot fail.
bool kvdbx_arena_reserve(kvdbx_text_arena *a, size_t n);
// Room for n bytes in the arena; null when a block cannot be allocated (nothing recorded; the
// arena is as it was).
char *kvdbx_arena_alloc(kvdbx_text_arena *a, size_t n);
// A copy of the bytes with a NUL after them; null when memory runs out (nothing recorded).
char *kvdbx_arena_copy(kvdbx_text_arena *a, std::string_view text);
// Frees every block: every text of the arena is released, and the arena is empty again.
void kvdbx_arena_release(kvdbx_text_arena *a);

#endif  // KVDBX_ARENA_H
