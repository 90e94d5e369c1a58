"""An installed depthcloud module, imported as a user would (run it with no
DEPTHCLOUD_LIBRARY, no LD_LIBRARY_PATH, from another folder): it loads the
library of its own installation, has the header's version, and converts the
bundled sample frame exactly.

    python3 check_installed.py LIBRARY_FOLDER
"""
import os
import pathlib
import re
import sys

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent
REPO = HERE.parents[1]
import numpy_reference  # noqa: E402  (beside this script, sys.path[0])


def main(library_folder):
    import depthcloud
    from PIL import Image

    assert "DEPTHCLOUD_LIBRARY" not in os.environ and "LD_LIBRARY_PATH" not in os.environ
    package = pathlib.Path(depthcloud.__file__).resolve().parent
    assert REPO / "python" not in package.parents, "imported the checkout's module: %s" % package
    loaded = pathlib.Path(depthcloud.library_path).resolve()
    assert pathlib.Path(library_folder).resolve() in loaded.parents, "loaded %s" % loaded
    header = (REPO / "include" / "depthcloud.h").read_text()
    version = ".".join(re.search(r"^#define DEPTHCLOUD_VERSION_%s (\d+)$" % p, header, re.M).group(1)
                       for p in ("MAJOR", "MINOR", "PATCH"))
    assert depthcloud.__version__ == version, (depthcloud.__version__, version)
    # Pillow opens a 16-bit PNG as mode "I" (int32).
    depth = np.asarray(Image.open(REPO / "data" / "sample" / "sample.png"), dtype=np.uint16)
    camera = (285.0, 159.5, 285.0, 119.5)
    fx, cx, fy, cy = camera
    cloud = depthcloud.depth_to_points(depth, depthcloud.Camera(fx=fx, fy=fy, cx=cx, cy=cy))
    expected = numpy_reference.convert(depth, *camera)
    assert np.array_equal(cloud.view(np.uint32), expected.view(np.uint32))
    print("installed module %s %s loads %s and converts the sample exactly" % (package, version, loaded))


if __name__ == "__main__":
    main(sys.argv[1])
