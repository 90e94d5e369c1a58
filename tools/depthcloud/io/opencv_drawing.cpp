/*
 * Forwards four drawing calls to OpenCV in one of two ways, chosen at build time. In the lazy
 * build the first call to any function here opens the library and looks up the four symbols; the
 * resulting table, or the reason it is incomplete, is then kept for the process. The wrappers call
 * through that table without a check, so callers must first see an empty opencv_drawing_problem().
 * In the other build the wrappers call OpenCV directly and the problem is always empty.
 */
#include "io/opencv_drawing.h"

#include <opencv2/imgproc.hpp>

#ifdef DEPTHCLOUD_LAZY_CODECS
#  include <dlfcn.h>

#  include <type_traits>
#endif

namespace depthcloud::tool {

#ifdef DEPTHCLOUD_LAZY_CODECS

namespace {

// As in opencv_codecs.cpp: the types come from OpenCV's own declarations
// (each cast compiles only if one matches), the names are their Itanium C++
// ABI manglings, so a wrong name fails the load with that name in the reason.
using ApplyColorMap = void (*)(cv::InputArray, cv::OutputArray, int);
using PutText = void (*)(cv::InputOutputArray, const cv::String&, cv::Point, int, double, cv::Scalar, int, int, bool);
using Line = void (*)(cv::InputOutputArray, cv::Point, cv::Point, const cv::Scalar&, int, int, int);
using Rectangle = void (*)(cv::InputOutputArray, cv::Point, cv::Point, const cv::Scalar&, int, int, int);
// The cast also picks the overload: cv::rectangle has one taking a cv::Rect as well, and only the
// two-corner form fits the pointer type below.
static_assert(std::is_same<decltype(static_cast<ApplyColorMap>(&cv::applyColorMap)), ApplyColorMap>::value,
              "cv::applyColorMap");
static_assert(std::is_same<decltype(static_cast<PutText>(&cv::putText)), PutText>::value, "cv::putText");
static_assert(std::is_same<decltype(static_cast<Line>(&cv::line)), Line>::value, "cv::line");
static_assert(std::is_same<decltype(static_cast<Rectangle>(&cv::rectangle)), Rectangle>::value, "cv::rectangle");

// An empty problem means that all four pointers are set; otherwise at least one is null and none
// should be called.
struct Drawing {
  std::string problem;
  ApplyColorMap apply_color_map = nullptr;
  PutText put_text = nullptr;
  Line line = nullptr;
  Rectangle rectangle = nullptr;
};

// Function is deduced from the field passed in, so the cast always has that field's type. Nothing
// ties the mangled name to it: name and field must be paired correctly at the call.
template <typename Function>
bool find(void* library, const char* mangled, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, mangled));
  return function != nullptr;
}

Drawing load() {
  Drawing drawing;
  // From OpenCV's version header, by CMake: libopencv_imgproc.so.406 for 4.6.
  const std::string name = DEPTHCLOUD_IMGPROC_SONAME;
  const std::string failed = "cannot load OpenCV's image processing: ";
  // Never closed: the codecs, once loaded, link the same library.
  void* const library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // dlerror may return null, from which a std::string must not be built; the library's name then
    // stands in.
    const char* why = dlerror();
    drawing.problem = failed + std::string(why != nullptr ? why : name.c_str());
    return drawing;
  }
  // The chain stops at the first symbol not found, so the reason names one function and the later
  // pointers stay null.
  const char* missing = nullptr;
  if (!find(library, "_ZN2cv13applyColorMapERKNS_11_InputArrayERKNS_12_OutputArrayEi", drawing.apply_color_map)) {
    missing = "applyColorMap";
  } else if (!find(library,
                   "_ZN2cv7putTextERKNS_17_InputOutputArrayERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEENS_"
                   "6Point_IiEEidNS_7Scalar_IdEEiib",
                   drawing.put_text)) {
    missing = "putText";
  } else if (!find(library, "_ZN2cv4lineERKNS_17_InputOutputArrayENS_6Point_IiEES4_RKNS_7Scalar_IdEEiii",
                   drawing.line)) {
    missing = "line";
  } else if (!find(library, "_ZN2cv9rectangleERKNS_17_InputOutputArrayENS_6Point_IiEES4_RKNS_7Scalar_IdEEiii",
                   drawing.rectangle)) {
    missing = "rectangle";
  }
  if (missing != nullptr) drawing.problem = failed + name + " lacks cv::" + missing;
  return drawing;
}

// Loaded once, on first use, for the whole process.
const Drawing& drawing() {
  // Initialisation of a local static is thread-safe and runs once, so a failed load is remembered
  // too and not tried again.
  static const Drawing loaded = load();
  return loaded;
}

}  // namespace

const std::string& opencv_drawing_problem() { return drawing().problem; }

void drawing_apply_color_map(const cv::Mat& src, cv::Mat& dst, int colormap) {
  drawing().apply_color_map(src, dst, colormap);
}

void drawing_put_text(cv::Mat& img, const std::string& text, cv::Point at, int font, double scale,
                      const cv::Scalar& colour, int thickness, int line_type) {
  // Function pointers carry no default arguments, so each must be spelled out. The final false
  // keeps the image origin at the top left, with the text's bottom-left corner at the given point.
  drawing().put_text(img, text, at, font, scale, colour, thickness, line_type, false);
}

void drawing_line(cv::Mat& img, cv::Point from, cv::Point to, const cv::Scalar& colour, int thickness) {
  // LINE_8 and a shift of 0 are cv::line's own defaults; the shift of 0 means whole-pixel
  // coordinates.
  drawing().line(img, from, to, colour, thickness, cv::LINE_8, 0);
}

void drawing_rectangle(cv::Mat& img, cv::Point corner, cv::Point opposite, const cv::Scalar& colour, int thickness) {
  drawing().rectangle(img, corner, opposite, colour, thickness, cv::LINE_8, 0);
}

#else

// Nothing is loaded at run time here, so there is no failure to report; the string is static
// because a reference to it is returned.
const std::string& opencv_drawing_problem() {
  static const std::string none;
  return none;
}

void drawing_apply_color_map(const cv::Mat& src, cv::Mat& dst, int colormap) { cv::applyColorMap(src, dst, colormap); }

void drawing_put_text(cv::Mat& img, const std::string& text, cv::Point at, int font, double scale,
                      const cv::Scalar& colour, int thickness, int line_type) {
  cv::putText(img, text, at, font, scale, colour, thickness, line_type, false);
}

void drawing_line(cv::Mat& img, cv::Point from, cv::Point to, const cv::Scalar& colour, int thickness) {
  cv::line(img, from, to, colour, thickness, cv::LINE_8, 0);
}

void drawing_rectangle(cv::Mat& img, cv::Point corner, cv::Point opposite, const cv::Scalar& colour, int thickness) {
  cv::rectangle(img, corner, opposite, colour, thickness, cv::LINE_8, 0);
}

#endif

}  // namespace depthcloud::tool
