#include "foundation/decode_error.h"

#include <cstring>

namespace corvane {

DecodeError::DecodeError(const std::string& field, std::size_t offset, const std::string& reason)
    : std::length_error(field + " at byte " + std::to_string(offset) + ": " + reason),
      fieldLength_(field.size()),
      offset_(offset),
      reasonStart_(std::strlen(what()) - reason.size())
{
}

}  // namespace corvane
