// The errors of decoding and encoding a record (the records library,
// corvane/records.h). C++14.
#ifndef CORVANE_RECORD_ERRORS_H
#define CORVANE_RECORD_ERRORS_H

#include <cstddef>
#include <stdexcept>
#include <string>

namespace corvane {
namespace records {

// A record that does not decode: a field that runs past the end of the
// record matrix's bytes, or a count, length or matrix size that is impossible
// (negative, say) or more than those bytes hold. what() is "FIELD at byte
// OFFSET: REASON"; the members give the parts. A std::length_error, so that a
// caller that knows only the standard types catches it as one (the
// collectors' constructors throw it as std::length_error).
//
// The field and the reason live inside the message, whose copy the standard
// type makes without throwing, so copying the error never throws.
class DecodeError : public std::length_error {
public:
    DecodeError(const std::string& field, std::size_t offset, const std::string& reason);

    // The field's path: its label, "part.field" inside a part.
    std::string field() const { return std::string(what(), fieldLength_); }
    // The byte of the record where the field, or what broke, starts.
    std::size_t offset() const { return offset_; }
    // What is wrong, in words.
    std::string reason() const { return std::string(what() + reasonStart_); }

private:
    std::size_t fieldLength_;
    std::size_t offset_;
    std::size_t reasonStart_;
};

// A record that encode() will not write: the collectors would refuse it
// (their constructor would throw), or the encoding cannot hold it (a list of
// more elements than a 32-bit count holds, a matrix of more than two
// dimensions). what() is "FIELD: REASON".
class EncodeError : public std::invalid_argument {
public:
    EncodeError(const std::string& field, const std::string& reason);

    // The field's path in the record, as the tool's JSON form names it
    // ("unitCountA", "unitsA[2].header.present").
    std::string field() const { return std::string(what(), fieldLength_); }
    std::string reason() const { return std::string(what() + fieldLength_ + 2); }

private:
    std::size_t fieldLength_;
};

}  // namespace records
}  // namespace corvane

#endif  // CORVANE_RECORD_ERRORS_H
