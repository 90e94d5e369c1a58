# The Windows DLL: named depthcloud.dll, exporting exactly the names of
# depthcloud.def, undecorated. Import library: libdepthcloud.dll.a with
# MinGW, depthcloud.lib with MSVC.
if(NOT WIN32)
  return()
endif()

set_target_properties(depthcloud PROPERTIES PREFIX "")
if(MINGW)
  set_target_properties(depthcloud PROPERTIES IMPORT_PREFIX "lib")
endif()
# A .def source is handed to the linker: it fixes the export table whatever
# else the static runtime and OpenCV bring in.
target_sources(depthcloud PRIVATE "${CMAKE_CURRENT_LIST_DIR}/depthcloud.def")

# The zip carries the .def (MSVC users make their import library from it:
# lib /def:depthcloud.def /machine:x64) and a short README.
install(FILES "${CMAKE_CURRENT_LIST_DIR}/depthcloud.def" DESTINATION . COMPONENT development)
install(FILES "${CMAKE_CURRENT_LIST_DIR}/windows-readme.txt" DESTINATION . RENAME README.txt
  COMPONENT development)
