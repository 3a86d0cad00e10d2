// The one error of decoding a record, and the error of encoding one: the
// public types of corvane/record_errors.h.
#ifndef CORVANE_FOUNDATION_DECODE_ERROR_H
#define CORVANE_FOUNDATION_DECODE_ERROR_H

#include "corvane/record_errors.h"

namespace corvane {

using records::DecodeError;
using records::EncodeError;

}  // namespace corvane

#endif  // CORVANE_FOUNDATION_DECODE_ERROR_H
