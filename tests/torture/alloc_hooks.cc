// The allocation hooks. Every definition here replaces the C library's for the whole process;
// the real work is forwarded to glibc's __libc_* entry points, which need no bootstrap (unlike
// dlsym, which itself allocates). Nothing in a hook allocates: live blocks are kept in a
// fixed-size open-addressing table. Single-threaded, like the library.
#include "alloc_hooks.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *ptr, size_t size);
void __libc_free(void *ptr);
}

namespace {

bool g_armed;
int g_suspended;
uint64_t g_fail_at;
kvdbx_torture::FailMode g_mode;
uint64_t g_count;
uint64_t g_refused;

// Live blocks allocated while counting: linear probing with backward-shift deletion, so that no
// tombstones build up over millions of frees.
constexpr size_t kSlots = size_t{1} << 16;
constexpr size_t kMask = kSlots - 1;
uintptr_t g_slots[kSlots];
size_t g_live;

size_t home(uintptr_t p) {
  return static_cast<size_t>(((p >> 4) * UINT64_C(0x9E3779B97F4A7C15)) >> 48) & kMask;
}

size_t find_slot(uintptr_t p) {
  for (size_t i = home(p);; i = (i + 1) & kMask) {
    if (g_slots[i] == p || g_slots[i] == 0) return i;
  }
}

void track(void *ptr) {
  auto p = reinterpret_cast<uintptr_t>(ptr);
  if (g_live + 1 >= kSlots / 2) std::abort();  // the sweep's operations are small
  size_t i = find_slot(p);
  if (g_slots[i] == p) return;
  g_slots[i] = p;
  g_live++;
}

bool untrack(const void *ptr) {
  if (g_live == 0 || !ptr) return false;
  auto p = reinterpret_cast<uintptr_t>(ptr);
  size_t i = find_slot(p);
  if (g_slots[i] != p) return false;
  // Shift later members of the cluster back into the hole when their home allows it.
  for (size_t j = (i + 1) & kMask; g_slots[j] != 0; j = (j + 1) & kMask) {
    size_t h = home(g_slots[j]);
    bool stays = i <= j ? (i < h && h <= j) : (i < h || h <= j);
    if (stays) continue;
    g_slots[i] = g_slots[j];
    i = j;
  }
  g_slots[i] = 0;
  g_live--;
  return true;
}

bool counting() { return g_armed && g_suspended == 0; }

// Counts one allocation call; true when it is to be refused.
bool refuse() {
  g_count++;
  bool hit =
      g_fail_at != 0 &&
      (g_count == g_fail_at || (g_mode == kvdbx_torture::FailMode::kFromOn && g_count > g_fail_at));
  if (hit) g_refused++;
  return hit;
}

}  // namespace

extern "C" {

void *malloc(size_t size) noexcept {
  bool count = counting();
  if (count && refuse()) {
    errno = ENOMEM;
    return nullptr;
  }
  void *p = __libc_malloc(size);
  if (p && count) track(p);
  return p;
}

void *calloc(size_t n, size_t size) noexcept {
  bool count = counting();
  if (count && refuse()) {
    errno = ENOMEM;
    return nullptr;
  }
  void *p = __libc_calloc(n, size);
  if (p && count) track(p);
  return p;
}

void *realloc(void *ptr, size_t size) noexcept {
  // realloc(p, 0) releases p; it is no allocation to refuse.
  bool count = counting() && (ptr == nullptr || size != 0);
  if (count && refuse()) {
    errno = ENOMEM;
    return nullptr;  // the old block stays as it was
  }
  bool was_tracked = ptr && untrack(ptr);
  void *p = __libc_realloc(ptr, size);
  if (!p && size != 0 && was_tracked) track(ptr);  // the real realloc failed: still live
  // A tracked block stays tracked where it moved; a fresh one is tracked when counted.
  if (p && (was_tracked || (ptr == nullptr && count))) track(p);
  return p;
}

void free(void *ptr) noexcept {
  untrack(ptr);
  __libc_free(ptr);
}

char *strdup(const char *s) noexcept {
  size_t n = std::strlen(s) + 1;
  auto *p = static_cast<char *>(malloc(n));
  if (p) std::memcpy(p, s, n);
  return p;
}

char *strndup(const char *s, size_t max) noexcept {
  size_t n = strnlen(s, max);
  auto *p = static_cast<char *>(malloc(n + 1));
  if (!p) return nullptr;
  std::memcpy(p, s, n);
  p[n] = '\0';
  return p;
}

}  // extern "C"

namespace kvdbx_torture {

void arm(uint64_t fail_at, FailMode mode) {
  g_fail_at = fail_at;
  g_mode = mode;
  g_count = 0;
  g_refused = 0;
  g_suspended = 0;
  g_armed = true;
}

ArmedRun disarm() {
  g_armed = false;
  g_fail_at = 0;
  return ArmedRun{g_count, g_refused};
}

bool armed() { return g_armed; }
uint64_t allocations() { return g_count; }
size_t live_blocks() { return g_live; }

bool is_tracked(const void *p) {
  if (!p || g_live == 0) return false;
  auto v = reinterpret_cast<uintptr_t>(p);
  return g_slots[find_slot(v)] == v;
}

void forget_tracked() {
  std::memset(g_slots, 0, sizeof g_slots);
  g_live = 0;
}

Suspend::Suspend() { g_suspended++; }
Suspend::~Suspend() { g_suspended--; }
Resume::Resume() { g_suspended--; }
Resume::~Resume() { g_suspended++; }

}  // namespace kvdbx_torture
