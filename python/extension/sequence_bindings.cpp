#include "bindings.h"

namespace depthcloud_python {

void bind_sequences(pybind11::module_& m) { static_cast<void>(m); }

}  // namespace depthcloud_python
