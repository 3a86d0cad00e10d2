// The devkit's record encoding. Records the collectors take are encoded by
// the records library (corvane/records.h), as an upstream module encodes
// them; the measures and the unchecked encoding below are for tests that
// pin the layout or craft records the collectors refuse.
#ifndef CORVANE_DEVKIT_RECORD_ENCODER_H
#define CORVANE_DEVKIT_RECORD_ENCODER_H

#include "corvane/records.h"
#include "foundation/record_fields.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvane::devkit {

// The encoded size of any described record.
template <class Record>
std::size_t encodedSize(const Record& record)
{
    return measure(record);
}

// The encoded size of a counted list of number lists (a series, a priority
// list).
template <class Number>
std::size_t encodedSize(const std::vector<std::vector<Number>>& lists)
{
    RecordSizer sizer;
    sizer.numberLists(lists, "lists");
    return sizer.size();
}

// The first n bytes of a record matrix that encode() made: the record.
inline std::vector<std::uint8_t> recordPrefix(const cv::Mat& matrix, std::size_t n)
{
    return std::vector<std::uint8_t>(matrix.data, matrix.data + std::min(n, matrix.total()));
}

// The record's bytes without the collectors' rules: a record they refuse
// (a unit count over the limit, say), for tests of that refusal.
template <class Record>
std::vector<std::uint8_t> uncheckedRecordBytes(const Record& record)
{
    return recordBytes(record);
}

template <class Record>
cv::Mat uncheckedRecordMatrix(const Record& record)
{
    return recordMatrix(record);
}

}  // namespace corvane::devkit

#endif  // CORVANE_DEVKIT_RECORD_ENCODER_H
