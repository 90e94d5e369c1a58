"""Finding, loading and declaring the depthcloud shared library."""

import ctypes
import os
import sys

# The soname major; kept equal to DEPTHCLOUD_VERSION_MAJOR.
_ABI_MAJOR = 1

_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))


class DepthImage(ctypes.Structure):
    # ctypes pads the pointer to offset 16, as the C record does.
    _fields_ = [
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
        ("pixelFormat", ctypes.c_int32),
        ("samples", ctypes.c_void_p),
    ]


class CameraIntrinsics(ctypes.Structure):
    # The order is fx, cx, then fy, cy.
    _fields_ = [
        ("fx", ctypes.c_double),
        ("cx", ctypes.c_double),
        ("fy", ctypes.c_double),
        ("cy", ctypes.c_double),
    ]


def _file_names():
    """Names of the library file on this platform, the ABI-versioned one first."""
    if sys.platform == "win32":
        return ["depthcloud.dll", "libdepthcloud.dll"]
    if sys.platform == "darwin":
        return ["libdepthcloud.%d.dylib" % _ABI_MAJOR, "libdepthcloud.dylib"]
    return ["libdepthcloud.so.%d" % _ABI_MAJOR, "libdepthcloud.so"]


def _installed_library():
    """The library that `cmake --install` put beside this package, as the
    install wrote it down (relative to the package, so the tree can move), or
    None in a checkout or a wheel."""
    try:
        from . import _install_location
    except ImportError:
        return None
    return os.path.normpath(os.path.join(_PACKAGE_DIR, _install_location.LIBRARY_FROM_PACKAGE))


def _checkout_root():
    """The source checkout this package sits in (python/depthcloud), or None."""
    root = os.path.dirname(os.path.dirname(_PACKAGE_DIR))
    is_checkout = os.path.isfile(os.path.join(root, "include", "depthcloud.h")) and os.path.isfile(
        os.path.join(root, "CMakeLists.txt"))
    return root if is_checkout else None


def _candidates():
    """(path or name, where it came from) in the order they are tried. Every
    path is absolute: nothing is looked up in the current directory."""
    explicit = os.environ.get("DEPTHCLOUD_LIBRARY")
    if explicit:
        # An explicit choice is never silently replaced by another library.
        return [(explicit, "DEPTHCLOUD_LIBRARY")]
    found = []
    # Bundled inside the package (a wheel, or a copy made by the packager).
    for name in _file_names():
        found.append((os.path.join(_PACKAGE_DIR, name), "package directory"))
    installed = _installed_library()
    if installed is not None:
        found.append((installed, "installed library"))
    else:
        root = _checkout_root()
        if root is not None:
            # A source checkout: build/release of the release preset.
            build_tree = os.path.join(root, "build", "release", "src")
            for name in _file_names():
                found.append((os.path.join(build_tree, name), "release build tree"))
    # Whatever the system loader finds by name (ldconfig cache, LD_LIBRARY_PATH;
    # never the current directory).
    for name in _file_names():
        found.append((name, "system loader"))
    return found


def _load():
    tried = []
    for candidate, origin in _candidates():
        is_path = os.sep in candidate or (os.altsep is not None and os.altsep in candidate)
        if is_path and origin != "DEPTHCLOUD_LIBRARY" and not os.path.exists(candidate):
            tried.append("  %s (%s): absent" % (candidate, origin))
            continue
        try:
            return ctypes.CDLL(candidate), candidate
        except OSError as error:
            tried.append("  %s (%s): %s" % (candidate, origin, error))
    raise ImportError(
        "depthcloud: cannot load the depthcloud shared library; set DEPTHCLOUD_LIBRARY to the full path of "
        "the library file (e.g. build/release/src/libdepthcloud.so). Tried:\n" + "\n".join(tried))


def _declare(lib, path):
    try:
        convert = lib.CvtDepthImg2PCLData
        align = lib.DualCameraDataAlign
    except AttributeError as error:
        raise ImportError("depthcloud: %s is not the depthcloud library: %s" % (path, error)) from None
    convert.argtypes = [ctypes.POINTER(DepthImage), ctypes.POINTER(CameraIntrinsics), ctypes.c_void_p]
    convert.restype = ctypes.c_int32
    align.argtypes = [ctypes.c_int32, ctypes.c_int32, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
    align.restype = None
    return convert, align


library, library_path = _load()
convert_frame, align_cloud = _declare(library, library_path)
