# Cross-build for Linux on aarch64 (arm64) with Debian's g++-aarch64-linux-gnu.
# OpenCV and every library it loads come from a sysroot of Debian's own arm64
# packages (scripts/arm64-sysroot.sh makes it); the compiler keeps its own C
# library and headers. ctest runs every test program under qemu's user-mode
# emulation, with the sysroot as the root its dynamic loader searches.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(_triplet aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${_triplet}-g++)
# Debian's multiarch folders: lib/aarch64-linux-gnu, include/aarch64-linux-gnu.
set(CMAKE_LIBRARY_ARCHITECTURE ${_triplet})

if(NOT DEPTHCLOUD_ARM64_SYSROOT)
  if(DEFINED ENV{DEPTHCLOUD_ARM64_SYSROOT})
    set(DEPTHCLOUD_ARM64_SYSROOT "$ENV{DEPTHCLOUD_ARM64_SYSROOT}")
  else()
    set(DEPTHCLOUD_ARM64_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../build/arm64/sysroot")
  endif()
endif()
get_filename_component(DEPTHCLOUD_ARM64_SYSROOT "${DEPTHCLOUD_ARM64_SYSROOT}" ABSOLUTE)
set(DEPTHCLOUD_ARM64_SYSROOT "${DEPTHCLOUD_ARM64_SYSROOT}" CACHE PATH "Unpacked Debian arm64 packages (OpenCV)")
# try_compile projects read this file again and must see the same sysroot.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DEPTHCLOUD_ARM64_SYSROOT)

set(CMAKE_FIND_ROOT_PATH "${DEPTHCLOUD_ARM64_SYSROOT}" /usr/${_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# OpenCV's libraries need others of the sysroot (TBB, BLAS, GDAL...): the
# linker looks for those there, and nothing of the sysroot's path is written
# into the programs.
set(_dc_rpath_link "-Wl,-rpath-link,${DEPTHCLOUD_ARM64_SYSROOT}/usr/lib/${_triplet}:${DEPTHCLOUD_ARM64_SYSROOT}/lib/${_triplet}:${DEPTHCLOUD_ARM64_SYSROOT}/usr/lib")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_dc_rpath_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_dc_rpath_link}")

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L "${DEPTHCLOUD_ARM64_SYSROOT}")
