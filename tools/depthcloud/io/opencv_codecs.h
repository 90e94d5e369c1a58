// OpenCV's image codecs (libopencv_imgcodecs), loaded when a file first needs
// them. The library pulls in well over a hundred others (GDAL, OpenEXR,
// codecs of every kind), which take tens of milliseconds to load at start-up;
// a convert of 16-bit grey depth PNGs alone, which the fast reader reads,
// never loads them. Built with DEPTHCLOUD_LAZY_CODECS off, the command links
// the library as usual and these call it directly.
#ifndef DEPTHCLOUD_TOOL_OPENCV_CODECS_H
#define DEPTHCLOUD_TOOL_OPENCV_CODECS_H

#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace depthcloud::tool {

// "" once the codecs are loaded (the first call loads them; thread-safe),
// else why they cannot be, naming the library ("cannot load OpenCV's image
// codecs: libopencv_imgcodecs.so.406: cannot open shared object file ...").
const std::string& opencv_codecs_problem();

// cv::imdecode and cv::imencode; call them only when opencv_codecs_problem()
// is "". They throw what OpenCV's functions throw.
cv::Mat codecs_imdecode(const cv::Mat& encoded, int flags);
bool codecs_imencode(const std::string& extension, const cv::Mat& image, std::vector<uchar>& encoded);

// `image` as PNG bytes: "" on success, else why not, in the user's terms
// ("cannot encode the " + what, or why the codecs cannot be loaded).
std::string encode_png(const cv::Mat& image, std::vector<uchar>& png, const std::string& what);

}  // namespace depthcloud::tool

#endif
