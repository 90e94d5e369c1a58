# The parsers behind the command's camera-file reader: yaml-cpp, nlohmann's
# JSON (header-only) and pugixml. Each is reached through one target of ours:
#   depthcloud_yaml  depthcloud_json  depthcloud_xml
# By default they are the distribution's libraries. With
# DEPTHCLOUD_PARSER_SOURCES (a folder holding yaml-cpp/ and pugixml/, Debian's
# sources as scripts/parser-sources.sh unpacks them) yaml-cpp and pugixml are
# compiled here as static libraries with this build's flags, so that the fuzz
# build's sanitizers and coverage reach inside them; nlohmann's parser is all
# templates and is compiled into our own code either way.
find_package(nlohmann_json 3.10 REQUIRED)  # 3.10: SAX parsing that skips comments
add_library(depthcloud_json INTERFACE)
target_link_libraries(depthcloud_json INTERFACE nlohmann_json::nlohmann_json)

if(DEPTHCLOUD_PARSER_SOURCES)
  set(_dc_yaml_dir "${DEPTHCLOUD_PARSER_SOURCES}/yaml-cpp")
  set(_dc_xml_dir "${DEPTHCLOUD_PARSER_SOURCES}/pugixml")
  if(NOT EXISTS "${_dc_yaml_dir}/include/yaml-cpp/yaml.h" OR NOT EXISTS "${_dc_xml_dir}/src/pugixml.cpp")
    message(FATAL_ERROR "DEPTHCLOUD_PARSER_SOURCES=${DEPTHCLOUD_PARSER_SOURCES} holds no yaml-cpp/ and pugixml/ "
                        "sources (bash scripts/parser-sources.sh fetches them into build/parser-sources)")
  endif()
  # yaml-cpp's own build compiles src/ and src/contrib/ (its graph builder) into one library.
  file(GLOB _dc_yaml_sources "${_dc_yaml_dir}/src/*.cpp" "${_dc_yaml_dir}/src/contrib/*.cpp")
  add_library(depthcloud_yaml STATIC ${_dc_yaml_sources})
  target_include_directories(depthcloud_yaml PRIVATE "${_dc_yaml_dir}/src")
  # SYSTEM: our warnings (and -Werror) are for our code, not for their headers.
  target_include_directories(depthcloud_yaml SYSTEM PUBLIC "${_dc_yaml_dir}/include")
  add_library(depthcloud_xml STATIC "${_dc_xml_dir}/src/pugixml.cpp")
  target_include_directories(depthcloud_xml SYSTEM PUBLIC "${_dc_xml_dir}/src")
  message(STATUS "Camera-file parsers: yaml-cpp and pugixml compiled from ${DEPTHCLOUD_PARSER_SOURCES}")
  return()
endif()

find_package(yaml-cpp 0.7 REQUIRED)
find_package(pugixml 1.11 REQUIRED)
add_library(depthcloud_yaml INTERFACE)
target_link_libraries(depthcloud_yaml INTERFACE yaml-cpp)
add_library(depthcloud_xml INTERFACE)
if(TARGET pugixml::shared)
  target_link_libraries(depthcloud_xml INTERFACE pugixml::shared)
else()
  target_link_libraries(depthcloud_xml INTERFACE pugixml::pugixml)
endif()
