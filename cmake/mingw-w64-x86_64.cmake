# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix threads):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DCMAKE_PREFIX_PATH=<Windows dependencies>
# Libraries, headers and CMake packages are looked up in the MinGW sysroot and
# in CMAKE_PREFIX_PATH only, never among the Linux system's own. With
# CORVANE_WINE_RUNNER set (a program that runs a Windows program under Wine),
# ctest and GoogleTest's discovery run the test programs through it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_corvane_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_corvane_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_corvane_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_corvane_mingw}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_corvane_mingw} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CORVANE_WINE_RUNNER)

if(CORVANE_WINE_RUNNER)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CORVANE_WINE_RUNNER})
endif()
