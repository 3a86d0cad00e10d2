/*
 * Replaces the global operator new and delete with forms built on malloc and aligned_alloc that
 * keep a tally for the calling thread. The operators at the end only forward: the new forms reach
 * counted through the allocate helpers, the delete forms go to release. A measurement calls
 * resetHeapPeak, notes liveBytes, does its work and reads heapCount on the same thread.
 */
#include "heap_count.h"

#include <cstdlib>
#include <new>

#include <malloc.h>

namespace {

// Per thread, so that counting adds no shared write to benchmarks that run
// on several threads.
thread_local corvane::bench::HeapCount tally;

// Takes the block's usable size, which may exceed the size asked for, because release can ask for
// that same figure again without a stored header. p must not be null.
void counted(void* p)
{
    ++tally.allocations;
    tally.liveBytes += static_cast<std::int64_t>(::malloc_usable_size(p));
    if (tally.liveBytes > tally.peakBytes) tally.peakBytes = tally.liveBytes;
}

void* allocateOrNull(std::size_t size) noexcept
{
    // malloc(0) may return null, which would pass for a failure, so an empty request takes one
    // byte.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p != nullptr) counted(p);
    return p;
}

void* allocate(std::size_t size)
{
    void* p = allocateOrNull(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void* allocateAlignedOrNull(std::size_t size, std::align_val_t align) noexcept
{
    const auto alignment = static_cast<std::size_t>(align);
    // aligned_alloc is given a multiple of the alignment: 100 bytes at 64 become 163 / 64 * 64 =
    // 128. Size 0 stays 0 and takes one whole alignment instead.
    const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
    void* p = std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
    if (p != nullptr) counted(p);
    return p;
}

void* allocateAligned(std::size_t size, std::align_val_t align)
{
    void* p = allocateAlignedOrNull(size, align);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void release(void* p) noexcept
{
    if (p == nullptr) return;
    // A block may go back on another thread than the one that took it; the
    // counts are only read around work that stays on one thread.
    tally.liveBytes -= static_cast<std::int64_t>(::malloc_usable_size(p));
    // The usable size has to be read before this, while the block is still held. free takes blocks
    // of both malloc and aligned_alloc, so one release serves all delete forms.
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size); }
void* operator new(std::size_t size, std::align_val_t align) { return allocateAligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return allocateAligned(size, align); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept
{
    return allocateAlignedOrNull(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept
{
    return allocateAlignedOrNull(size, align);
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
// The size passed in is ignored, since the tally goes by usable size.
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }

namespace corvane::bench {

HeapCount heapCount() { return tally; }

// Starts from the bytes held, not zero: with 1000 held and a later peak of 1500, the work added
// 500.
void resetHeapPeak() { tally.peakBytes = tally.liveBytes; }

}  // namespace corvane::bench
