// Counts the bytes that the process holds on the heap, and their peak, by interposing malloc and
// friends in the benchmark executable.
#ifndef KVDBX_BENCH_ALLOC_METER_H
#define KVDBX_BENCH_ALLOC_METER_H

#include <cstddef>

namespace kvdbx_bench {

size_t heap_bytes();       // bytes held now (usable sizes)
size_t heap_peak();        // the most held since the last reset_heap_peak
void reset_heap_peak();    // the peak becomes what is held now
// Stops the counting for good (heap_bytes and heap_peak mean nothing after it), so that threads
// allocating in parallel do not contend for the counters.
void stop_heap_metering();

}  // namespace kvdbx_bench

#endif
