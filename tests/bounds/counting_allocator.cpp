/*
 * Keeps a running total of heap bytes in use and its highest value, by replacing the global
 * operator new and delete and by wrapping OpenCV's matrix allocator. Both routes report to the
 * same two counters, through added and removed. The operators count from program start, matrices
 * only once resetPeak has installed the wrapper, so a measurement begins with that call. Memory
 * taken straight from malloc is not seen.
 */
#include "bounds/counting_allocator.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <cstdlib>
#include <new>

#include <malloc.h>

namespace {

// Constant-initialized atomics, so they are ready for allocations made by static constructors and
// by several threads.
std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};

void added(std::size_t bytes)
{
    const std::size_t now = live.fetch_add(bytes) + bytes;
    std::size_t before = peak.load();
    // A failed exchange reloads before, so the loop ends as soon as the peak is high enough. With
    // now 150 and peak 120 it stores 150; if another thread has just stored 160, it stops and
    // leaves that.
    while (now > before && !peak.compare_exchange_weak(before, now)) {
    }
}

void removed(std::size_t bytes) { live.fetch_sub(bytes); }

void* allocateOrNull(std::size_t size) noexcept
{
    // malloc(0) may return null, which allocate would take for a failure, so an empty request asks
    // for one byte.
    void* p = std::malloc(size == 0 ? 1 : size);
    // Counts the block's usable size, which may exceed the request, because release can find that
    // same number from the pointer alone.
    if (p != nullptr) added(::malloc_usable_size(p));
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
    // aligned_alloc wants a multiple of the alignment: 100 bytes at 64 become 128. A size of 0
    // stays 0 here and is raised to one alignment unit below.
    const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
    void* p = std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
    if (p != nullptr) added(::malloc_usable_size(p));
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
    // The size must be read before the block is freed.
    removed(::malloc_usable_size(p));
    std::free(p);
}

// Matrix buffers come from OpenCV's own allocator, not from operator new:
// this one counts them and hands the work to OpenCV's standard allocator.
class CountingMatAllocator : public cv::MatAllocator {
public:
    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step, cv::AccessFlag flags,
                           cv::UMatUsageFlags usage) const override
    {
        cv::UMatData* u = standard()->allocate(dims, sizes, type, data, step, flags, usage);
        if (u == nullptr) return u;
        // The standard allocator has entered itself as owner. Without this line the buffer would
        // be freed through it, and live would never go down.
        u->prevAllocator = u->currAllocator = this;
        // Memory supplied by the caller is not OpenCV's allocation, so it is not counted;
        // deallocate leaves it out by its flag.
        if (data == nullptr) added(u->size);
        return u;
    }
    bool allocate(cv::UMatData* u, cv::AccessFlag flags, cv::UMatUsageFlags usage) const override
    {
        return standard()->allocate(u, flags, usage);
    }
    void deallocate(cv::UMatData* u) const override
    {
        if (u == nullptr) return;
        if (!(u->flags & cv::UMatData::USER_ALLOCATED)) removed(u->size);
        standard()->deallocate(u);
    }

private:
    static cv::MatAllocator* standard() { return cv::Mat::getStdAllocator(); }
};

}  // namespace

// Every replaceable form, so that no allocation reaches the sanitizers' own
// operator new and is then freed here.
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
// The size passed in is ignored, since release measures the block itself, as it was measured when
// added.
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
// Blocks from aligned_alloc are released with plain free, so the aligned forms need no path of
// their own.
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }

namespace corvane::test {

std::size_t liveBytes() { return live.load(); }

void resetPeak()
{
    // Static because OpenCV keeps the pointer after this call returns. The initializer of
    // installed runs once, so later calls only reset the peak.
    static CountingMatAllocator allocator;
    static const bool installed = (cv::Mat::setDefaultAllocator(&allocator), true);
    (void)installed;
    peak.store(live.load());
}

// Includes what was already in use at the reset: with 1000 bytes live then and a peak of 1600, the
// growth is 600.
std::size_t peakBytes() { return peak.load(); }

}  // namespace corvane::test
