"""depthcloud: 16-bit depth frames to organized XYZ point clouds, and in-place
alignment of such clouds into a second camera's frame, on numpy arrays; with
the depthcloud command's readers, writers, colour projection, voxel merge and
fuse behind the same names as Open3D's RGB-D routines.

    camera = depthcloud.Camera.from_file("camera.yml")   # or Camera(fx=, fy=, cx=, cy=)
    depth = depthcloud.read_depth("frame.png")           # (H, W) uint16
    cloud = depthcloud.depth_to_points(depth, camera)    # (H, W, 3) float32
    mask = depthcloud.valid_mask(depth)                   # samples in 200..1500
    depthcloud.write_cloud("frame.ply", cloud[mask])

Frames and clouds are handed to the native code as they are, never copied:
arrays of the wrong dtype raise TypeError, of the wrong shape or memory layout
ValueError. Calls release the GIL, so threads may convert different frames at
once.

The shared library is found through DEPTHCLOUD_LIBRARY (the path of the
file), else inside this package (a wheel), else where `cmake --install` or the
python3-depthcloud package put it, else (in a source checkout) in
build/release/src, else in the absolute folders of LD_LIBRARY_PATH, else in the
ldconfig cache; `library_path` tells which. Only absolute paths are loaded,
never a bare name, so nothing is ever loaded from the current directory (which
an empty LD_LIBRARY_PATH entry would otherwise stand for).
"""

from . import _camera, _cloud, _colour, _constants, _convert, _files, _interop, _kernels, _sequences, _transforms
from ._camera import *  # noqa: F401,F403
from ._cloud import *  # noqa: F401,F403
from ._colour import *  # noqa: F401,F403
from ._constants import *  # noqa: F401,F403
from ._constants import __version__  # noqa: F401
from ._convert import *  # noqa: F401,F403
from ._files import *  # noqa: F401,F403
from ._interop import *  # noqa: F401,F403
from ._kernels import *  # noqa: F401,F403
from ._sequences import *  # noqa: F401,F403
from ._transforms import *  # noqa: F401,F403

__all__ = (_constants.__all__ + _kernels.__all__ + _camera.__all__ + _cloud.__all__ + _transforms.__all__ +
           _files.__all__ + _colour.__all__ + _convert.__all__ + _sequences.__all__ + _interop.__all__)

# Only the API in the namespace: the modules behind it stay importable by their full names.
for _module in ("_camera", "_checks", "_cloud", "_colour", "_constants", "_convert", "_extension", "_files",
                "_interop", "_kernels", "_native", "_sequences", "_transforms"):
    globals().pop(_module, None)
del _module
