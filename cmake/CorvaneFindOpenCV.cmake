# corvane_find_opencv(<component>...): makes the imported targets
# opencv_<component> exist. OpenCV's own CMake config provides them where a
# system has it; otherwise they are made from the headers under opencv4/ and
# the component libraries (Debian's libopencv-<component>-dev packages).
macro(corvane_find_opencv)
  set(_corvane_cv_missing "")
  foreach(_c ${ARGN})
    if(NOT TARGET opencv_${_c})
      list(APPEND _corvane_cv_missing ${_c})
    endif()
  endforeach()
  if(_corvane_cv_missing)
    find_package(OpenCV CONFIG QUIET COMPONENTS ${_corvane_cv_missing})
  endif()
  foreach(_c ${_corvane_cv_missing})
    if(NOT TARGET opencv_${_c})
      find_path(CORVANE_OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4)
      find_library(CORVANE_OPENCV_${_c}_LIBRARY NAMES opencv_${_c})
      if(NOT CORVANE_OPENCV_INCLUDE_DIR OR NOT CORVANE_OPENCV_${_c}_LIBRARY)
        message(FATAL_ERROR "OpenCV ${_c} not found (on Debian: apt-get install libopencv-${_c}-dev)")
      endif()
      add_library(opencv_${_c} UNKNOWN IMPORTED)
      set_target_properties(opencv_${_c} PROPERTIES
        IMPORTED_LOCATION "${CORVANE_OPENCV_${_c}_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${CORVANE_OPENCV_INCLUDE_DIR}")
    endif()
  endforeach()
endmacro()
