# CPack: Debian packages on Linux, one zip on Windows. Included last, once
# every install rule of the project is known.
set(CPACK_PACKAGE_NAME depthcloud)
set(CPACK_PACKAGE_VENDOR "depthcloud")
set(CPACK_PACKAGE_CONTACT "depthcloud maintainers <depthcloud@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  # One flat archive a Windows developer unpacks and uses as it is.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  set(CPACK_PACKAGE_FILE_NAME "depthcloud-${PROJECT_VERSION}-win64")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  include(CPack)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# Depends from the binaries themselves (libc6, libstdc++6, libopencv-core...).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(CMAKE_CROSSCOMPILING)
  # Packages for the target's architecture. dpkg-shlibdeps knows only this
  # machine's packages, so the cross build's Depends come from the target
  # packages' shlibs and symbols files (scripts/shlibs-depends.sh), given to
  # cpack as CPACK_DEBIAN_<COMPONENT>_PACKAGE_DEPENDS by scripts/arm64-test.sh.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  else()
    message(FATAL_ERROR "no Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}")
  endif()
endif()
# The command links the library of the runtime package, found in its staging
# tree, whose place cpack knows only when it runs.
configure_file("${CMAKE_CURRENT_LIST_DIR}/cpack_project_config.cmake.in"
  "${PROJECT_BINARY_DIR}/package/cpack_project_config.cmake" @ONLY)
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_BINARY_DIR}/package/cpack_project_config.cmake")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME "libdepthcloud${PROJECT_VERSION_MAJOR}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# shlibs file and the ldconfig trigger, as Debian's library packages have.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "depthcloud shared library: depth frames to organized XYZ point clouds")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME "libdepthcloud-dev")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "depthcloud development files: header, CMake package and pkg-config file")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME "depthcloud-tools")
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION graphics)
set(CPACK_COMPONENT_TOOL_DEPENDS runtime)
# OpenCV's image codecs and drawing, which the command opens with dlopen when
# a file or a preview needs them: no link of the binary names them, so no
# shlibs lookup finds them (tools/depthcloud/CMakeLists.txt).
if(DEPTHCLOUD_IMGCODECS_PACKAGE)
  set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "${DEPTHCLOUD_IMGCODECS_PACKAGE}, ${DEPTHCLOUD_IMGPROC_PACKAGE}")
endif()
set(CPACK_COMPONENT_TOOL_DESCRIPTION "depthcloud command: converts depth frames to point-cloud files")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME "python3-depthcloud")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
# With the compiled extension inside, the package is for one CPython (as
# dh_python3 writes it: that minor version and below the next), and it needs
# OpenCV's image codecs that the extension, like the command, opens on first
# use; dpkg-shlibdeps adds the libraries it links. The cross build gives cpack
# these Depends itself (scripts/arm64-test.sh), hence the cache entry.
set(_dc_python_depends "python3, python3-numpy")
if(DEPTHCLOUD_PYTHON_EXTENSION)
  string(REGEX MATCH "^([0-9]+)\\.([0-9]+)$" _dc_python_version "${DEPTHCLOUD_PYTHON_VERSION}")
  if(NOT _dc_python_version)
    message(FATAL_ERROR "no Python version known for python3-depthcloud's Depends: '${DEPTHCLOUD_PYTHON_VERSION}'")
  endif()
  math(EXPR _dc_python_next "${CMAKE_MATCH_2} + 1")
  set(_dc_python_depends
      "python3 (<< ${CMAKE_MATCH_1}.${_dc_python_next}), python3 (>= ${DEPTHCLOUD_PYTHON_VERSION}~), python3-numpy")
  if(DEPTHCLOUD_IMGCODECS_PACKAGE)
    string(APPEND _dc_python_depends ", ${DEPTHCLOUD_IMGCODECS_PACKAGE}")
  endif()
endif()
set(DEPTHCLOUD_PYTHON_PACKAGE_DEPENDS "${_dc_python_depends}" CACHE INTERNAL "python3-depthcloud's own Depends")
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${_dc_python_depends}")
set(CPACK_COMPONENT_PYTHON_DEPENDS runtime)
set(CPACK_COMPONENT_PYTHON_DESCRIPTION "depthcloud Python module: depth frames to point clouds on numpy arrays")
# Maintainer scripts as dh_python3 writes them: py3compile once installed,
# py3clean before removal, so that the compiled files an import by root would
# otherwise leave behind go with the package. The package holds the compiled
# extension and the library's multiarch path, so it is of this architecture
# and named with it, as dh_python3 names an architecture-dependent package.
set(_dc_deb_architecture "${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}")
if(NOT _dc_deb_architecture)
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE _dc_deb_architecture
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _dc_dpkg_failed)
  if(_dc_dpkg_failed)
    set(_dc_deb_architecture "")
  endif()
endif()
set(DEPTHCLOUD_PYTHON_DEB "${CPACK_DEBIAN_PYTHON_PACKAGE_NAME}")
if(_dc_deb_architecture)
  string(APPEND DEPTHCLOUD_PYTHON_DEB ":${_dc_deb_architecture}")
endif()
foreach(_dc_script IN ITEMS postinst prerm)
  configure_file("${CMAKE_CURRENT_LIST_DIR}/python_package_${_dc_script}.in"
    "${PROJECT_BINARY_DIR}/package/python/${_dc_script}" @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
  "${PROJECT_BINARY_DIR}/package/python/postinst;${PROJECT_BINARY_DIR}/package/python/prerm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Only the known components become packages, and tool and python only once a
# rule installs into them, so a tree without them still packages cleanly.
get_cmake_property(_dc_components COMPONENTS)
set(CPACK_COMPONENTS_ALL "")
foreach(_dc_component IN ITEMS runtime development tool python)
  if(_dc_component IN_LIST _dc_components)
    list(APPEND CPACK_COMPONENTS_ALL ${_dc_component})
  endif()
endforeach()

include(CPack)
