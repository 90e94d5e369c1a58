// Picks the kernel for this CPU.
#include "kernels.h"

namespace depthcloud {
namespace detail {

const char* path_name(Path path) {
  switch (path) {
    case Path::scalar:
      return "scalar";
  }
  return "unknown";
}

bool path_supported(Path path) { return path == Path::scalar; }

Path best_path() { return Path::scalar; }

ConvertFn convert_kernel(Path /*path*/) { return &convert_scalar; }

AlignFn align_kernel(Path /*path*/) { return &align_scalar; }

}  // namespace detail
}  // namespace depthcloud
