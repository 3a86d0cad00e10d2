// Counts the heap memory of this test program: every operator new and
// every OpenCV matrix buffer. Linked into a test program of its own, since it
// replaces the global operator new.
#ifndef CORVANE_TESTS_BOUNDS_COUNTING_ALLOCATOR_H
#define CORVANE_TESTS_BOUNDS_COUNTING_ALLOCATOR_H

#include <cstddef>

namespace corvane::test {

// Bytes in use now.
std::size_t liveBytes();
// Starts a new peak at the bytes in use now; installs the matrix allocator
// on first use.
void resetPeak();
// The most bytes in use since resetPeak.
std::size_t peakBytes();

}  // namespace corvane::test

#endif  // CORVANE_TESTS_BOUNDS_COUNTING_ALLOCATOR_H
