// Records cut short at every offset.
#ifndef CORVANE_TESTS_RECORD_CUTS_H
#define CORVANE_TESTS_RECORD_CUTS_H

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvane {

// Calls check(matrix, cut) for every cut from 1 to bytes.size() - 1, where
// matrix is 1 x cut over a heap copy of exactly the first cut bytes, so that
// AddressSanitizer sees any read past them.
template <class Check>
void forEveryCut(const std::vector<std::uint8_t>& bytes, Check check)
{
    for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
        std::vector<std::uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        const cv::Mat matrix(1, static_cast<int>(cut), CV_8UC1, prefix.data());
        check(matrix, cut);
    }
}

}  // namespace corvane

#endif  // CORVANE_TESTS_RECORD_CUTS_H
