// The files a page inlines, embedded at build time (embed_assets.cmake):
// three.js and its OrbitControls from Debian's libjs-three with their
// licence, and the viewer's own script and style.
#ifndef DEPTHCLOUD_TOOL_PAGE_ASSETS_H
#define DEPTHCLOUD_TOOL_PAGE_ASSETS_H

#include <string_view>

namespace depthcloud::page {

std::string_view three_js();
std::string_view orbit_controls_js();
std::string_view three_licence();
std::string_view viewer_js();
std::string_view viewer_css();

}  // namespace depthcloud::page

#endif
