/*
 * Builds the error messages and records where their parts lie.
 */
#include "foundation/decode_error.h"

#include <cstring>

namespace corvane {
namespace records {

// The base is built first, so what() is already complete here: "x at byte 4: short" has 18
// characters, giving reasonStart_ 13.
DecodeError::DecodeError(const std::string& field, std::size_t offset, const std::string& reason)
    : std::length_error(field + " at byte " + std::to_string(offset) + ": " + reason),
      fieldLength_(field.size()),
      offset_(offset),
      reasonStart_(std::strlen(what()) - reason.size())
{
}

EncodeError::EncodeError(const std::string& field, const std::string& reason)
    : std::invalid_argument(field + ": " + reason), fieldLength_(field.size())
{
}

}  // namespace records
}  // namespace corvane
