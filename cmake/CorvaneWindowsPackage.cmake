# The Windows package (cpack -G ZIP): corvane.dll, jotrail.dll, corvane.exe,
# their import libraries, the header, the CMake package, and the DLLs of
# OpenCV and the compiler's runtime that the programs load, with a README.
# CORVANE_RUNTIME_DLLS lists those DLLs (tools/windows/check.sh gives them).
set(CORVANE_RUNTIME_DLLS "" CACHE STRING "DLLs of the dependencies and the compiler runtime to ship in bin/")
if(CORVANE_RUNTIME_DLLS)
  install(FILES ${CORVANE_RUNTIME_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set(CORVANE_PACKAGE_OPENCV "OpenCV ${OpenCV_VERSION} (core, imgproc, imgcodecs; PNG the only image format)")
configure_file(${CMAKE_CURRENT_LIST_DIR}/windows-package-README.txt.in ${CMAKE_CURRENT_BINARY_DIR}/README.txt @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME Corvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME windows-x86_64-mingw)
set(CPACK_PACKAGE_FILE_NAME "corvane-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME}")
include(CPack)
