// The extension's parts, one file each, all registered by module.cpp.
#pragma once

#include <pybind11/pybind11.h>

namespace depthcloud_python {

void bind_camera(pybind11::module_& m);     // camera files, pose files, trajectories
void bind_files(pybind11::module_& m);      // depth and colour images, cloud files
void bind_sequences(pybind11::module_& m);  // voxel merge, fuse
void bind_colour(pybind11::module_& m);     // colour projection, registered depth
void bind_page(pybind11::module_& m);       // the cloud's interactive page
void bind_convert(pybind11::module_& m);    // depth files to cloud files, as the command

}  // namespace depthcloud_python
