// The two-text Jotrail::put is defined inline in the public header and is
// one of the library's exports, for hosts that call it out of line. Taking
// its address here makes the library emit that out-of-line definition.
#include "corvane/collect.h"

namespace {

using TwoTextPut = void (*)(const std::string&, const std::string&);

#if defined(__GNUC__)
__attribute__((used))
#endif
const TwoTextPut kExportedTwoTextPut = &Jotrail::put;

}  // namespace
