// Open-addressing sets of 64-bit digests, grown by calloc: the cursors a listing has been given
// (the entry table's state), the items a search has listed (the page decoder's).
#ifndef KVDBX_DIGEST_SET_H
#define KVDBX_DIGEST_SET_H

#include <climits>
#include <cstdint>
#include <cstdlib>

namespace kvdbx {

// Open-addressing sets of digests in `capacity` slots (a power of two; 0 marks a free slot), at
// most half full: the cursors a listing has been given, the items a search has listed.
inline bool digest_in(const uint64_t *slots, int32_t capacity, uint64_t digest) {
  if (!capacity) return false;
  const auto mask = static_cast<uint64_t>(capacity - 1);
  for (uint64_t at = digest & mask;; at = (at + 1) & mask) {
    if (slots[at] == digest) return true;
    if (slots[at] == 0) return false;
  }
}

inline void put_digest(uint64_t *slots, int32_t capacity, uint64_t digest) {
  const auto mask = static_cast<uint64_t>(capacity - 1);
  uint64_t at = digest & mask;
  while (slots[at] != 0 && slots[at] != digest) at = (at + 1) & mask;
  slots[at] = digest;
}

// Makes room for one more digest: 16 slots first, then twice as many. False when memory runs
// out (nothing changed).
inline bool reserve_digest(uint64_t *&slots, int32_t count, int32_t &capacity) {
  if (count + 1 <= capacity / 2) return true;
  if (capacity > INT32_MAX / 4) return false;
  const int32_t cap = capacity ? capacity * 2 : 16;
  auto *grown = static_cast<uint64_t *>(std::calloc(static_cast<size_t>(cap), sizeof(uint64_t)));
  if (!grown) return false;
  for (int32_t i = 0; i < capacity; i++)
    if (slots[i]) put_digest(grown, cap, slots[i]);
  std::free(slots);
  slots = grown;
  capacity = cap;
  return true;
}

// Adds a digest to a set that reserve_digest made room in.
inline void add_digest(uint64_t *slots, int32_t &count, int32_t capacity, uint64_t digest) {
  if (digest_in(slots, capacity, digest)) return;
  put_digest(slots, capacity, digest);
  count++;
}

}  // namespace kvdbx

#endif  // KVDBX_DIGEST_SET_H
