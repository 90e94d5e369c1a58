#include "frames/frame_page.h"

#include <cmath>

#include "page/page_sampler.h"

namespace depthcloud::tool {

void offer_frame_points(const CloudView& cloud, uint32_t frame, UncolouredPoints uncoloured,
                        page::PageSampler& sampler) {
  const uint64_t n = static_cast<uint64_t>(cloud.width) * static_cast<uint64_t>(cloud.height);
  for (uint64_t i = 0; i < n; ++i) {
    if (cloud.samples != nullptr && !is_valid_sample(cloud.samples[i])) continue;
    const float* p = cloud.points + 3 * i;
    // An alignment near the float range may leave a point the page cannot hold.
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) continue;
    const uint8_t* rgb = cloud.rgb != nullptr ? cloud.rgb + 3 * i : nullptr;
    if (rgb != nullptr && uncoloured == UncolouredPoints::drop && cloud.coloured[i] == 0) continue;
    // Frames hold at most 2^26 pixels, so the pixel index fits 32 bits.
    sampler.offer(frame, static_cast<uint32_t>(i), p, rgb);
  }
}

std::string frame_page_cloud(const CloudView& cloud, const std::string& name, const page::PageIntrinsics& intrinsics,
                             uint64_t budget, UncolouredPoints uncoloured, page::PageCloud& page) {
  page::PageSampler sampler(budget, cloud.rgb != nullptr);
  offer_frame_points(cloud, 0, uncoloured, sampler);
  page.name = name;
  page.intrinsics = intrinsics;
  return sampler.fill(page);
}

}  // namespace depthcloud::tool
