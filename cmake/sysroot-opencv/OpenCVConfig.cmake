# OpenCV from Debian's packages unpacked into a cross sysroot, for the modules
# depthcloud uses (core, imgproc, imgcodecs). Debian's own OpenCVConfig.cmake
# is in libopencv-dev, which would pull in every module's development package
# and hundreds of others. Found through the toolchain's CMAKE_FIND_ROOT_PATH;
# no version is given (nothing here asks for one).
set(_dc_cv_modules core imgproc imgcodecs)
set(_dc_cv_depends_imgproc core)
set(_dc_cv_depends_imgcodecs imgproc core)

find_path(OpenCV_MAIN_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4)
# cvconfig.h sits in the multiarch folder.
find_path(OpenCV_ARCH_INCLUDE_DIR opencv2/cvconfig.h PATH_SUFFIXES opencv4)
if(NOT OpenCV_MAIN_INCLUDE_DIR OR NOT OpenCV_ARCH_INCLUDE_DIR)
  set(OpenCV_FOUND FALSE)
  set(OpenCV_NOT_FOUND_MESSAGE "OpenCV headers not found in ${CMAKE_FIND_ROOT_PATH}")
  return()
endif()
set(OpenCV_INCLUDE_DIRS "${OpenCV_MAIN_INCLUDE_DIR}" "${OpenCV_ARCH_INCLUDE_DIR}")

set(OpenCV_LIBS "")
set(OpenCV_FOUND TRUE)
foreach(_dc_m IN LISTS _dc_cv_modules)
  find_library(OpenCV_${_dc_m}_LIBRARY opencv_${_dc_m})
  if(NOT OpenCV_${_dc_m}_LIBRARY)
    if(_dc_m IN_LIST OpenCV_FIND_COMPONENTS)
      set(OpenCV_FOUND FALSE)
      string(APPEND OpenCV_NOT_FOUND_MESSAGE "no libopencv_${_dc_m} in ${CMAKE_FIND_ROOT_PATH}. ")
    endif()
    continue()
  endif()
  if(NOT TARGET opencv_${_dc_m})
    add_library(opencv_${_dc_m} SHARED IMPORTED)
    set(_dc_cv_link "")
    foreach(_dc_d IN LISTS _dc_cv_depends_${_dc_m})
      list(APPEND _dc_cv_link opencv_${_dc_d})
    endforeach()
    set_target_properties(opencv_${_dc_m} PROPERTIES
      IMPORTED_LOCATION "${OpenCV_${_dc_m}_LIBRARY}"
      INTERFACE_INCLUDE_DIRECTORIES "${OpenCV_INCLUDE_DIRS}"
      INTERFACE_LINK_LIBRARIES "${_dc_cv_link}")
  endif()
  list(APPEND OpenCV_LIBS opencv_${_dc_m})
endforeach()
