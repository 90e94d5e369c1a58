// What a frame's interactive page shows: its valid points, subsampled to the
// page's budget by the rule every page shares (page/page_sampler.h), seen
// first through the camera the cloud is in.
#ifndef DEPTHCLOUD_TOOL_FRAME_PAGE_H
#define DEPTHCLOUD_TOOL_FRAME_PAGE_H

#include <cstdint>
#include <string>

#include "geometry/cloud_view.h"
#include "io/cloud_format.h"
#include "page/page_cloud.h"
#include "page/page_sampler.h"
#include "system/paths.h"

namespace depthcloud::tool {

// The budget of --html-points: 0 stands for the page's default.
inline uint64_t page_budget(uint64_t html_points) { return html_points == 0 ? page::kDefaultPagePoints : html_points; }

// A page is named PAGE.html or PAGE.htm, as browsers open them from disk.
inline bool is_page_name(const std::string& path) {
  const std::string ext = extension_of(path);
  return ext == ".html" || ext == ".htm";
}

// The valid, finite points of `cloud` that the cloud file keeps (with
// colours, uncoloured ones only with UncolouredPoints::keep, as 0, 0, 0),
// each known as pixel i of frame `frame`, offered to `sampler`.
void offer_frame_points(const CloudView& cloud, uint32_t frame, UncolouredPoints uncoloured,
                        page::PageSampler& sampler);

// The page of one converted frame, named `name`, starting in the view of
// `intrinsics` (the camera the points are in). "" or the reason.
std::string frame_page_cloud(const CloudView& cloud, const std::string& name, const page::PageIntrinsics& intrinsics,
                             uint64_t budget, UncolouredPoints uncoloured, page::PageCloud& page);

}  // namespace depthcloud::tool

#endif
