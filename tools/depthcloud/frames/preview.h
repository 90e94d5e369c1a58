// A picture of the cloud for people without a point-cloud viewer.
#ifndef DEPTHCLOUD_TOOL_PREVIEW_H
#define DEPTHCLOUD_TOOL_PREVIEW_H

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "geometry/cloud_view.h"
#include "geometry/rigid_transform.h"

namespace depthcloud::tool {

// Where the picture is seen from: straight along the cloud's Z (orthographic),
// from slightly above and to the side, from straight above, or through a
// camera's own pinhole, as that camera saw the scene.
enum class PreviewView { front, oblique, top, camera };

// The pinhole the `camera` view looks through, of a frame of width x height
// pixels, and where it stood: a point p of the cloud is at pose^-1 p in the
// camera's frame (the pose is camera-to-cloud: R c + t).
struct PreviewCamera {
  double fx = 0.0, cx = 0.0, fy = 0.0, cy = 0.0;
  int64_t width = 0, height = 0;
  RigidTransform pose;
};

// The picture as PNG bytes in `png`: the valid points seen from `view`,
// framed on the cloud's bulk (a few stray points do not shrink the rest) or,
// seen through `camera`, on that camera's frame; shaded, coloured by depth,
// with a colour bar in millimetres and a title; a cloud with colours is drawn
// in them instead (its uncoloured points in shaded grey). A cloud without
// samples is unorganized, every point valid. `source_points` above the
// cloud's count titles it "showing N of M". The camera view needs `camera`.
// Returns "" on success, else why there is no picture in the user's terms
// (OpenCV's drawing or codecs cannot be loaded, the PNG cannot be encoded).
std::string preview_png(const CloudView& cloud, const std::string& title, PreviewView view, const PreviewCamera* camera,
                        uint64_t source_points, std::vector<uchar>& png);

}  // namespace depthcloud::tool

#endif
