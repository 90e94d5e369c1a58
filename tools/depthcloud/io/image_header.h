// A look at the first bytes of an image file, before any decoder sees it: the
// container and the size it claims. A header claiming a huge frame is refused
// here, so no decoder ever allocates for it.
#ifndef DEPTHCLOUD_TOOL_IMAGE_HEADER_H
#define DEPTHCLOUD_TOOL_IMAGE_HEADER_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace depthcloud::tool {

enum class ImageContainer { png, tiff, jpeg };

struct ImageHeader {
  ImageContainer container = ImageContainer::png;
  uint32_t width = 0;
  uint32_t height = 0;
  int png_colour_type = -1;  // IHDR's colour type (0 grey, 4 grey+alpha, ...); -1 when not known
};

// The largest frame accepted: 2^26 pixels (8192 x 8192), whose cloud takes
// 768 MiB. Depth cameras deliver well under 2^22.
constexpr uint64_t kMaxFramePixels = uint64_t{1} << 26;

// Reads the container and the claimed size of a PNG or a classic TIFF image,
// and with `allow_jpeg` of a JPEG image too (colour images; a depth frame is
// never a JPEG). Returns "" on success, else the reason.
std::string peek_image_header(const uint8_t* data, size_t size, ImageHeader& header, bool allow_jpeg = false);

}  // namespace depthcloud::tool

#endif
