# Refuses an #include whose path climbs a folder ("../learn/learn_collector.h").
# A module sees another module's headers only through the folders that
# src/CMakeLists.txt makes for the modules it uses, so that an include that
# breaks the layering fails to compile; a path relative to the including
# file would reach any header past them.
#
#   cmake -DSOURCE_DIR=... -DROOTS="src|tools|..." [-DEXCLUDE=folder] -P CheckIncludePaths.cmake
# ROOTS and EXCLUDE are folders below SOURCE_DIR.
# Prints every such include as FILE:LINE: TEXT and fails when there is one.
string(REPLACE "|" ";" roots "${ROOTS}")
set(found "")
foreach(root IN LISTS roots)
  file(GLOB_RECURSE files LIST_DIRECTORIES false
    "${SOURCE_DIR}/${root}/*.cpp" "${SOURCE_DIR}/${root}/*.cc" "${SOURCE_DIR}/${root}/*.h" "${SOURCE_DIR}/${root}/*.hpp")
  foreach(file IN LISTS files)
    if(EXCLUDE)
      string(FIND "${file}" "${SOURCE_DIR}/${EXCLUDE}/" at)
      if(at EQUAL 0)
        continue()
      endif()
    endif()
    file(STRINGS "${file}" lines)
    set(number 0)
    foreach(line IN LISTS lines)
      math(EXPR number "${number} + 1")
      if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*[<\"][^\">]*\\.\\.[/\\\\]")
        file(RELATIVE_PATH shown "${SOURCE_DIR}" "${file}")
        string(APPEND found "${shown}:${number}: ${line}\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(found)
  message("${found}")
  message(FATAL_ERROR "includes that climb a folder: name each header by its module (\"learn/learn_collector.h\")")
endif()
message(STATUS "no include climbs a folder")
