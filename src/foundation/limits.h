// Limits on what a record may claim, each with the reason it exists.
#ifndef CORVANE_FOUNDATION_LIMITS_H
#define CORVANE_FOUNDATION_LIMITS_H

#include <cstddef>

namespace corvane {

// A list count is honoured only when every element could still be encoded in
// the bytes left after it at its smallest size, so a crafted count can never
// make the library allocate memory that the record's bytes do not account
// for. ByteReader::readCount applies it; each decoder passes the smallest
// encoded size of its element type.

// The largest unit count a panel may claim. The count is not backed by
// record bytes (the unit tables hold only the slots that a unit fills), so a
// larger claim is refused as no panel of the inspection system has one.
constexpr std::size_t kMaxUnitSlots = std::size_t{1} << 20;

}  // namespace corvane

#endif  // CORVANE_FOUNDATION_LIMITS_H
