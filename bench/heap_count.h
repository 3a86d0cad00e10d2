// A count of the heap, for the benchmarks only: the program replaces the
// global operator new and delete (heap_count.cpp) and counts, per thread, the
// allocations made and the bytes held. Matrix buffers come from OpenCV's own
// allocator and are not counted; the querier makes none.
#ifndef CORVANE_BENCH_HEAP_COUNT_H
#define CORVANE_BENCH_HEAP_COUNT_H

#include <cstddef>
#include <cstdint>

namespace corvane::bench {

struct HeapCount {
    std::uint64_t allocations = 0;  // calls of operator new
    std::int64_t liveBytes = 0;     // usable bytes of the blocks held
    std::int64_t peakBytes = 0;     // the most held since the last resetHeapPeak
};

// The calling thread's count.
HeapCount heapCount();
// Starts a new peak at the bytes held now.
void resetHeapPeak();

}  // namespace corvane::bench

#endif  // CORVANE_BENCH_HEAP_COUNT_H
