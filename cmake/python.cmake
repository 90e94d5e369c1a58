# The Python package, installed where that prefix's Python looks (Debian's
# layout: lib/python3/dist-packages, right for /usr; other prefixes put that
# folder on PYTHONPATH). Debian's python3 reports a local/ scheme through
# sysconfig, which would be wrong for /usr, hence a plain default.
#
# The install writes down where the library lies relative to the package, so
# `import depthcloud` needs no variable and the tree can move as a whole.
if(NOT UNIX OR APPLE)
  return()
endif()
if(NOT DEPTHCLOUD_INSTALL_PYTHON)
  return()
endif()

set(_dc_library_file "libdepthcloud.so.${PROJECT_VERSION_MAJOR}")
if(IS_ABSOLUTE "${DEPTHCLOUD_PYTHON_INSTALL_DIR}")
  # An absolute folder does not move with --prefix: the library's full path then.
  file(RELATIVE_PATH DEPTHCLOUD_LIBRARY_FROM_PACKAGE "${DEPTHCLOUD_PYTHON_INSTALL_DIR}/depthcloud"
       "${CMAKE_INSTALL_FULL_LIBDIR}/${_dc_library_file}")
else()
  file(RELATIVE_PATH DEPTHCLOUD_LIBRARY_FROM_PACKAGE "/prefix/${DEPTHCLOUD_PYTHON_INSTALL_DIR}/depthcloud"
       "/prefix/${CMAKE_INSTALL_LIBDIR}/${_dc_library_file}")
endif()
# The compiled extension, installed into the package folder, reaches the same
# library through a RUNPATH relative to its own folder ($ORIGIN/...).
get_filename_component(DEPTHCLOUD_LIBDIR_FROM_PACKAGE "${DEPTHCLOUD_LIBRARY_FROM_PACKAGE}" DIRECTORY)
configure_file("${CMAKE_CURRENT_LIST_DIR}/python_install_location.py.in"
  "${PROJECT_BINARY_DIR}/python/_install_location.py" @ONLY)

file(GLOB _dc_python_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/python/depthcloud/*.py")
install(FILES ${_dc_python_sources} "${PROJECT_SOURCE_DIR}/python/depthcloud/py.typed"
              "${PROJECT_BINARY_DIR}/python/_install_location.py"
  DESTINATION "${DEPTHCLOUD_PYTHON_INSTALL_DIR}/depthcloud" COMPONENT python)
