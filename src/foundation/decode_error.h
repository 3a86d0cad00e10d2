// The one error of decoding a record.
#ifndef CORVANE_FOUNDATION_DECODE_ERROR_H
#define CORVANE_FOUNDATION_DECODE_ERROR_H

#include <cstddef>
#include <stdexcept>
#include <string>

namespace corvane {

// A record that does not decode: a field that runs past the end of the
// record matrix's bytes, or a count, length or matrix size that is impossible
// (negative, say) or more than those bytes hold. what() is "FIELD at byte
// OFFSET: REASON"; the members give the parts. A std::length_error, so that a
// caller that knows only the standard types catches it as one.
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

}  // namespace corvane

#endif  // CORVANE_FOUNDATION_DECODE_ERROR_H
