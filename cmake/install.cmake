# Install layout, exported CMake targets and the pkg-config file.
#
# Components: runtime (the versioned library), development (header, the dev
# symlink or import library, CMake and pkg-config files) and tool (the
# depthcloud command, whose install rule names COMPONENT tool).
include(CMakePackageConfigHelpers)

set(DEPTHCLOUD_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/depthcloud" CACHE STRING
    "Where the CMake package files go, relative to the prefix")
mark_as_advanced(DEPTHCLOUD_CMAKE_DIR)

install(TARGETS depthcloud EXPORT depthcloudTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES "${PROJECT_SOURCE_DIR}/include/depthcloud.h"
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

install(EXPORT depthcloudTargets NAMESPACE depthcloud::
  DESTINATION "${DEPTHCLOUD_CMAKE_DIR}" COMPONENT development)

# The library is shared and carries OpenCV inside its own link: its users
# need no OpenCV, neither through CMake nor through pkg-config.
configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/depthcloudConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/package/depthcloudConfig.cmake"
  INSTALL_DESTINATION "${DEPTHCLOUD_CMAKE_DIR}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/package/depthcloudConfigVersion.cmake"
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/package/depthcloudConfig.cmake"
              "${PROJECT_BINARY_DIR}/package/depthcloudConfigVersion.cmake"
  DESTINATION "${DEPTHCLOUD_CMAKE_DIR}" COMPONENT development)

# The .pc file is relocatable: every path is relative to its own folder.
file(RELATIVE_PATH DEPTHCLOUD_PC_PREFIX_FROM_PCDIR
  "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" DEPTHCLOUD_PC_PREFIX_FROM_PCDIR "${DEPTHCLOUD_PC_PREFIX_FROM_PCDIR}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/depthcloud.pc.in"
  "${PROJECT_BINARY_DIR}/package/depthcloud.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/package/depthcloud.pc"
  DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig" COMPONENT development)
