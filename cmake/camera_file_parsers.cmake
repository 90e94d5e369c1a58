# The parsers behind the command's camera-file reader: yaml-cpp, nlohmann's
# JSON (header-only) and pugixml, all from the distribution. Each is reached
# through one target of ours, so that a build may swap in its own copy (the
# fuzz build compiles them from source with its instrumentation).
#   depthcloud_yaml  depthcloud_json  depthcloud_xml
find_package(yaml-cpp 0.7 REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)  # 3.10: SAX parsing that skips comments
find_package(pugixml 1.11 REQUIRED)

add_library(depthcloud_yaml INTERFACE)
target_link_libraries(depthcloud_yaml INTERFACE yaml-cpp)
add_library(depthcloud_json INTERFACE)
target_link_libraries(depthcloud_json INTERFACE nlohmann_json::nlohmann_json)
add_library(depthcloud_xml INTERFACE)
if(TARGET pugixml::shared)
  target_link_libraries(depthcloud_xml INTERFACE pugixml::shared)
else()
  target_link_libraries(depthcloud_xml INTERFACE pugixml::pugixml)
endif()
