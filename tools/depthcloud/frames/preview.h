// A picture of the cloud for people without a point-cloud viewer.
#ifndef DEPTHCLOUD_TOOL_PREVIEW_H
#define DEPTHCLOUD_TOOL_PREVIEW_H

#include <opencv2/core.hpp>
#include <string>

#include "geometry/cloud_view.h"

namespace depthcloud::tool {

// Where the picture is seen from: as the camera sees it, from slightly above
// and to the side of the camera, or from straight above.
enum class PreviewView { front, oblique, top };

// Renders the valid points seen from `view`, framed on the cloud's bulk (a
// few stray points do not shrink the rest), shaded, coloured by depth, with
// a colour bar in millimetres and a title; a cloud with colours is drawn in
// them instead (its uncoloured points in shaded grey). Returns a CV_8UC3 image.
cv::Mat render_preview(const CloudView& cloud, const std::string& title, PreviewView view = PreviewView::oblique);

}  // namespace depthcloud::tool

#endif
