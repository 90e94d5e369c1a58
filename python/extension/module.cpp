// depthcloud._core: the private compiled half of the depthcloud package. Its
// functions are called by the package's Python modules, which check and shape
// their arguments; none is part of the public API.
#include "bindings.h"

PYBIND11_MODULE(_core, m) {
  m.doc() = "depthcloud's compiled part: the command's readers, writers, colour projection and fuse";
  depthcloud_python::bind_camera(m);
  depthcloud_python::bind_files(m);
  depthcloud_python::bind_sequences(m);
  depthcloud_python::bind_colour(m);
  depthcloud_python::bind_page(m);
  depthcloud_python::bind_convert(m);
}
