// A picture of the cloud for people without a point-cloud viewer.
#ifndef DEPTHCLOUD_TOOL_PREVIEW_H
#define DEPTHCLOUD_TOOL_PREVIEW_H

#include <opencv2/core.hpp>
#include <string>

#include "cloud_writers.h"

namespace depthcloud::tool {

// Renders the valid points seen from above and to the side, shaded, coloured
// by depth, with a colour bar in millimetres and a title. Returns a CV_8UC3
// image.
cv::Mat render_preview(const CloudView& cloud, const std::string& title);

}  // namespace depthcloud::tool

#endif
