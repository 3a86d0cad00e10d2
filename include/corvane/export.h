// The export marks of the two shared libraries, libcorvane and libjotrail;
// corvane/collect.h and corvane/jotrail.h include this.
#ifndef CORVANE_EXPORT_H
#define CORVANE_EXPORT_H

// CORVANE_BUILDING_LIBRARY and JOTRAIL_BUILDING_LIBRARY are set by the build
// of the respective shared library; CORVANE_STATIC by code that links the
// library's objects statically (the corvane_internal target); a host defines
// none of them.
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

#endif  // CORVANE_EXPORT_H
