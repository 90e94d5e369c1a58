#include "io/opencv_codecs.h"

#include <opencv2/imgcodecs.hpp>

#ifdef DEPTHCLOUD_LAZY_CODECS
#  include <dlfcn.h>

#  include <type_traits>
#endif

namespace depthcloud::tool {

#ifdef DEPTHCLOUD_LAZY_CODECS

namespace {

// The types come from OpenCV's own declarations, so only a symbol's name can
// be wrong, and then loading fails with that name in the reason. The names
// are the Itanium C++ ABI's for these declarations (OpenCV 4's cv::String is
// std::string).
using Imdecode = cv::Mat (*)(cv::InputArray, int);
using Imencode = bool (*)(const cv::String&, cv::InputArray, std::vector<uchar>&, const std::vector<int>&);
constexpr const char* kImdecodeName = "_ZN2cv8imdecodeERKNS_11_InputArrayEi";
constexpr const char* kImencodeName =
    "_ZN2cv8imencodeERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERKNS_11_InputArrayERSt6vectorIhSaIhEERKSB_"
    "IiSaIiEE";
// (Each cast compiles only if the pointer type matches a declaration.)
static_assert(std::is_same<decltype(static_cast<Imdecode>(&cv::imdecode)), Imdecode>::value, "cv::imdecode");
static_assert(std::is_same<decltype(static_cast<Imencode>(&cv::imencode)), Imencode>::value, "cv::imencode");

struct Codecs {
  std::string problem;
  Imdecode imdecode = nullptr;
  Imencode imencode = nullptr;
};

Codecs load() {
  Codecs codecs;
  // From OpenCV's version header, by CMake: libopencv_imgcodecs.so.406 for 4.6.
  const std::string name = DEPTHCLOUD_IMGCODECS_SONAME;
  // Never closed: OpenCV's codecs keep state for the life of the process.
  void* const library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    codecs.problem = "cannot load OpenCV's image codecs: " + std::string(why != nullptr ? why : name.c_str());
    return codecs;
  }
  codecs.imdecode = reinterpret_cast<Imdecode>(dlsym(library, kImdecodeName));
  codecs.imencode = reinterpret_cast<Imencode>(dlsym(library, kImencodeName));
  if (codecs.imdecode == nullptr || codecs.imencode == nullptr) {
    codecs.problem = "cannot load OpenCV's image codecs: " + name +
                     " lacks cv::" + (codecs.imdecode == nullptr ? "imdecode" : "imencode");
  }
  return codecs;
}

// Loaded once, on first use, for the whole process.
const Codecs& codecs() {
  static const Codecs loaded = load();
  return loaded;
}

}  // namespace

const std::string& opencv_codecs_problem() { return codecs().problem; }

cv::Mat codecs_imdecode(const cv::Mat& encoded, int flags) { return codecs().imdecode(encoded, flags); }

bool codecs_imencode(const std::string& extension, const cv::Mat& image, std::vector<uchar>& encoded) {
  return codecs().imencode(extension, image, encoded, std::vector<int>());
}

#else

const std::string& opencv_codecs_problem() {
  static const std::string none;
  return none;
}

cv::Mat codecs_imdecode(const cv::Mat& encoded, int flags) { return cv::imdecode(encoded, flags); }

bool codecs_imencode(const std::string& extension, const cv::Mat& image, std::vector<uchar>& encoded) {
  return cv::imencode(extension, image, encoded);
}

#endif

std::string encode_png(const cv::Mat& image, std::vector<uchar>& png, const std::string& what) {
  if (!opencv_codecs_problem().empty()) return opencv_codecs_problem();
  return codecs_imencode(".png", image, png) ? "" : "cannot encode the " + what;
}

}  // namespace depthcloud::tool
