// Fuzz inputs hold several record matrices: frames of a 32-bit little-endian
// length followed by that many bytes; a length past the end takes the rest.
#ifndef CORVANE_FUZZ_FUZZ_INPUT_H
#define CORVANE_FUZZ_FUZZ_INPUT_H

#include <opencv2/core.hpp>

#include <cstdint>
#include <cstring>
#include <vector>

namespace corvane::fuzz {

// Copies of the frames (each its own allocation, so that AddressSanitizer
// sees a read past any one of them), and record matrices over them.
struct FuzzRecords {
    std::vector<std::vector<std::uint8_t>> frames;
    std::vector<cv::Mat> matrices;
};

inline FuzzRecords splitFrames(const std::uint8_t* data, std::size_t size, std::size_t maxFrames = 16)
{
    FuzzRecords records;
    std::size_t pos = 0;
    while (pos + 4 <= size && records.frames.size() < maxFrames) {
        std::uint32_t length = 0;
        std::memcpy(&length, data + pos, 4);
        pos += 4;
        const std::size_t take = length < size - pos ? length : size - pos;
        records.frames.emplace_back(data + pos, data + pos + take);
        pos += take;
    }
    for (auto& frame : records.frames) {
        // An empty frame stands for an empty matrix, which collectors skip.
        records.matrices.push_back(frame.empty() ? cv::Mat()
                                                 : cv::Mat(1, static_cast<int>(frame.size()), CV_8UC1, frame.data()));
    }
    return records;
}

// The inverse, for making seeds.
inline void appendFrame(std::vector<std::uint8_t>& input, const std::vector<std::uint8_t>& record)
{
    const auto length = static_cast<std::uint32_t>(record.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&length);
    input.insert(input.end(), bytes, bytes + 4);
    input.insert(input.end(), record.begin(), record.end());
}

}  // namespace corvane::fuzz

#endif  // CORVANE_FUZZ_FUZZ_INPUT_H
