#include "alloc_meter.h"

#include <malloc.h>

#include <atomic>
#include <cstring>

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
}

namespace {
std::atomic<size_t> g_held{0};
std::atomic<size_t> g_peak{0};
// Every thread's allocations update the two counters above, one cache line that the cores then
// fight over: measurements of threads in parallel switch the counting off.
std::atomic<bool> g_metering{true};

void note_alloc(void *p) {
  if (!p || !g_metering.load(std::memory_order_relaxed)) return;
  size_t now = g_held.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}
void note_free(void *p) {
  if (p && g_metering.load(std::memory_order_relaxed)) g_held.fetch_sub(malloc_usable_size(p));
}
}  // namespace

extern "C" {
void *malloc(size_t n) {
  void *p = __libc_malloc(n);
  note_alloc(p);
  return p;
}
void *calloc(size_t n, size_t m) {
  void *p = __libc_calloc(n, m);
  note_alloc(p);
  return p;
}
void *realloc(void *old, size_t n) {
  note_free(old);
  void *p = __libc_realloc(old, n);
  if (p)
    note_alloc(p);
  else if (old && n)
    note_alloc(old);  // the old block is still held
  return p;
}
void free(void *p) {
  note_free(p);
  __libc_free(p);
}
}

namespace kvdbx_bench {
size_t heap_bytes() { return g_held.load(); }
size_t heap_peak() { return g_peak.load(); }
void reset_heap_peak() { g_peak.store(g_held.load()); }
void stop_heap_metering() { g_metering.store(false); }
}  // namespace kvdbx_bench
