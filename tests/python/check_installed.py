"""An installed depthcloud module, imported as a user would (run it with no
DEPTHCLOUD_LIBRARY, no LD_LIBRARY_PATH, from another folder): it loads the
library of its own installation and the compiled extension of its own
package folder, whose RUNPATH ($ORIGIN/...) reaches that library; the library
still exports its two functions alone; the module has the header's version
and converts the bundled sample frame exactly.

    python3 check_installed.py LIBRARY_FOLDER
"""
import os
import pathlib
import re
import shutil
import subprocess
import sys

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent
REPO = HERE.parents[1]
import numpy_reference  # noqa: E402  (beside this script, sys.path[0])


def _binutil(name):
    """readelf or nm; run with env -i, so PATH may be unset."""
    found = shutil.which(name) or shutil.which(name, path="/usr/bin:/bin")
    assert found, "no %s on this machine" % name
    return found


def _dynamic_entries(path, kind):
    listing = subprocess.run([_binutil("readelf"), "-d", str(path)], capture_output=True, text=True,
                             check=True).stdout
    return re.findall(r"\(%s\)\s+.*\[(.*)\]" % kind, listing)


def _symbols(path, *options):
    listing = subprocess.run([_binutil("nm"), "-D", *options, str(path)], capture_output=True, text=True,
                             check=True).stdout
    return sorted(line.split()[-1] for line in listing.splitlines() if line.strip())


def check_extension(core, package, loaded_library, major):
    """The extension is the package's own, and finds the library through a RUNPATH relative to itself."""
    extension = pathlib.Path(core.__file__).resolve()
    assert extension.parent == package, "imported the extension %s, not the package's own" % extension
    runpath = _dynamic_entries(extension, "RUNPATH")
    assert not _dynamic_entries(extension, "RPATH"), "the extension carries an RPATH (DT_RPATH)"
    assert len(runpath) == 1 and runpath[0].startswith("$ORIGIN"), "RUNPATH of %s: %s" % (extension, runpath)
    reached = [os.path.normpath(entry.replace("$ORIGIN", str(extension.parent), 1))
               for entry in runpath[0].split(":")]
    assert any(os.path.isdir(f) and os.path.samefile(f, loaded_library.parent) for f in reached), \
        "RUNPATH %s does not reach %s" % (runpath[0], loaded_library.parent)
    needed = _dynamic_entries(extension, "NEEDED")
    exports = ["CvtDepthImg2PCLData", "DualCameraDataAlign"]
    # fuse converts its frames with the library's own function.
    assert set(exports) & set(_symbols(extension, "--undefined-only")), "the extension calls nothing of the library"
    assert "libdepthcloud.so.%s" % major in needed, "NEEDED of %s: %s" % (extension, needed)
    # The RUNPATH alone, with no library loaded before: the extension opened by a bare interpreter.
    alone = subprocess.run([sys.executable, "-c", "import ctypes, sys; ctypes.CDLL(sys.argv[1])", str(extension)],
                           env={}, capture_output=True, text=True)
    assert alone.returncode == 0, "the extension does not load by itself: %s" % alone.stderr
    defined = _symbols(loaded_library, "--defined-only")
    assert defined == exports, "libdepthcloud exports %s" % defined
    return extension, runpath[0]


def main(library_folder):
    import depthcloud
    from depthcloud._extension import core as compiled_part  # as the package's modules take it
    core = compiled_part()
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
    # The compiled part: the command's reader and fuse, the same points.
    sample = str(REPO / "data" / "sample" / "sample.png")
    assert np.array_equal(depthcloud.read_depth(sample), depth)
    camera_file = depthcloud.Camera.from_file(str(REPO / "data" / "sample" / "camera.yml"))
    fused = depthcloud.fuse([sample], [np.eye(4)], camera_file)
    valid = depthcloud.valid_mask(depth)
    assert np.array_equal(fused.points.view(np.uint32), expected[valid].view(np.uint32))
    extension, runpath = check_extension(core, package, loaded, version.split(".")[0])
    print("installed module %s %s loads %s and converts the sample exactly" % (package, version, loaded))
    print("its extension %s has RUNPATH %s; the library exports its two functions alone" % (extension.name, runpath))


if __name__ == "__main__":
    main(sys.argv[1])
