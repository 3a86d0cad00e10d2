// The inspection system's logging interface and the export marks of the two
// shared libraries. A host includes corvane/collect.h, which includes this.
#ifndef CORVANE_JOTRAIL_H
#define CORVANE_JOTRAIL_H

#include <string>

// Export marks. CORVANE_BUILDING_LIBRARY and JOTRAIL_BUILDING_LIBRARY are set
// by the build of the respective shared library; CORVANE_STATIC by code that
// links the library's objects statically (the corvane_internal target); a
// host defines none of them.
#if defined(_WIN32)
#  if defined(CORVANE_BUILDING_LIBRARY)
#    define CORVANE_API __declspec(dllexport)
#  elif defined(CORVANE_STATIC)
#    define CORVANE_API
#  else
#    define CORVANE_API __declspec(dllimport)
#  endif
#  if defined(JOTRAIL_BUILDING_LIBRARY)
#    define JOTRAIL_API __declspec(dllexport)
#  else
#    define JOTRAIL_API __declspec(dllimport)
#  endif
#else
#  define CORVANE_API __attribute__((visibility("default")))
#  define JOTRAIL_API __attribute__((visibility("default")))
#endif

// Mark of the inline two-text Jotrail::put. The library exports a copy of it:
// dllexport makes the compiler emit that copy even where every call is
// inlined, and on other systems "used" does the same. Everyone else compiles
// it as a plain inline function: GCC rejects an inline definition marked
// dllimport, and a host needs no import for a function it compiles itself.
#if defined(CORVANE_BUILDING_LIBRARY) && defined(_WIN32)
#  define CORVANE_INLINE_API CORVANE_API
#elif defined(CORVANE_BUILDING_LIBRARY)
#  define CORVANE_INLINE_API CORVANE_API __attribute__((used))
#else
#  define CORVANE_INLINE_API
#endif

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
