// The devkit's record encoding: the record descriptions run by the
// library's writer and measure archives.
#ifndef CORVANE_DEVKIT_RECORD_ENCODER_H
#define CORVANE_DEVKIT_RECORD_ENCODER_H

#include "foundation/record_fields.h"

#include <cstddef>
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

}  // namespace corvane::devkit

#endif  // CORVANE_DEVKIT_RECORD_ENCODER_H
