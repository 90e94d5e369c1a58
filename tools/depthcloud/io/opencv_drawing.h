// OpenCV's drawing (libopencv_imgproc), loaded when a preview is first drawn.
// Only the preview draws; the library's thousands of relocations cost every
// other run about 2 ms at start-up. Built with DEPTHCLOUD_LAZY_CODECS off, the
// command links the library as usual and these call it directly.
#ifndef DEPTHCLOUD_TOOL_OPENCV_DRAWING_H
#define DEPTHCLOUD_TOOL_OPENCV_DRAWING_H

#include <opencv2/core.hpp>
#include <string>

namespace depthcloud::tool {

// "" once the drawing functions are loaded (the first call loads them;
// thread-safe), else why they cannot be, naming the library ("cannot load
// OpenCV's image processing: libopencv_imgproc.so.406: cannot open shared
// object file ...").
const std::string& opencv_drawing_problem();

// cv::applyColorMap, cv::putText, cv::line and cv::rectangle (the one of two
// corners), with OpenCV's constants; call them only when
// opencv_drawing_problem() is "". They throw what OpenCV's functions throw.
void drawing_apply_color_map(const cv::Mat& src, cv::Mat& dst, int colormap);
void drawing_put_text(cv::Mat& img, const std::string& text, cv::Point at, int font, double scale,
                      const cv::Scalar& colour, int thickness, int line_type);
void drawing_line(cv::Mat& img, cv::Point from, cv::Point to, const cv::Scalar& colour, int thickness);
void drawing_rectangle(cv::Mat& img, cv::Point corner, cv::Point opposite, const cv::Scalar& colour, int thickness);

}  // namespace depthcloud::tool

#endif
