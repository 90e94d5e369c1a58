"""The installed depthcloud package on another architecture (run by the
target's python3 under qemu, from a clean environment in another folder):
it loads the library of its installation and the extension of its own
package folder, makes a Camera, and converts a small frame exactly; the
compiled readers, where this release has them, read the bundled sample.

    python3 check_emulated.py LIBRARY_FOLDER
"""
import os
import pathlib
import sys
import warnings

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent
REPO = HERE.parents[1]
import numpy_reference  # noqa: E402  (beside this script, sys.path[0])


def main(library_folder):
    import depthcloud
    from depthcloud._extension import core as compiled_part  # as the package's modules take it
    core = compiled_part()

    assert "DEPTHCLOUD_LIBRARY" not in os.environ and "LD_LIBRARY_PATH" not in os.environ
    package = pathlib.Path(depthcloud.__file__).resolve().parent
    assert REPO / "python" not in package.parents, "imported the checkout's module: %s" % package
    assert pathlib.Path(core.__file__).resolve().parent == package, "extension %s" % core.__file__
    loaded = pathlib.Path(depthcloud.library_path).resolve()
    assert pathlib.Path(library_folder).resolve() in loaded.parents, "loaded %s" % loaded

    camera = depthcloud.Camera(fx=285.0, fy=284.5, cx=159.5, cy=119.5)
    assert camera.K.shape == (3, 3) and camera._record() == (285.0, 159.5, 284.5, 119.5)
    depth = np.arange(150, 150 + 7 * 9 * 23, 23, dtype=np.uint16).reshape(7, 9)  # both sides of 200..1500
    with warnings.catch_warnings():  # the positional form, whichever release this is
        warnings.simplefilter("ignore", DeprecationWarning)
        cloud = depthcloud.depth_to_points(depth, *camera._record())
    expected = numpy_reference.convert(depth, *camera._record())
    assert np.array_equal(cloud.view(np.uint32), expected.view(np.uint32))

    ran = ["depth_to_points"]
    sample = REPO / "data" / "sample" / "sample.png"
    reader = getattr(depthcloud, "read_depth", None)
    if reader is not None:
        frame = reader(str(sample))
        assert frame.dtype == np.uint16 and frame.shape == (240, 320), (frame.dtype, frame.shape)
        ran.append("read_depth")
        mask = getattr(depthcloud, "valid_mask", None)
        if mask is not None:
            assert np.array_equal(mask(frame), (frame >= 200) & (frame <= 1500))
            ran.append("valid_mask")
    print("%s: depthcloud %s from %s, extension %s, library %s; ran %s" % (
        os.uname().machine, depthcloud.__version__, package, pathlib.Path(core.__file__).name, loaded,
        ", ".join(ran)))


if __name__ == "__main__":
    main(sys.argv[1])
