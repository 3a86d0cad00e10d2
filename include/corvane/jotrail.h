// The inspection system's logging interface. A host includes
// corvane/collect.h, which includes this.
#ifndef CORVANE_JOTRAIL_H
#define CORVANE_JOTRAIL_H

#include "corvane/export.h"

#include <string>

// The inspection system's file-logging library. The three-text put lives in
// libjotrail; the two-text put writes to the library's own log file.
class Jotrail {
public:
    JOTRAIL_API static void put(const std::string& file, const std::string& tag,
                                const std::string& message);

    CORVANE_INLINE_API static void put(const std::string& tag, const std::string& message)
    {
        put("DebugMessage/Corvane.log", tag, message);
    }
};

#endif  // CORVANE_JOTRAIL_H
