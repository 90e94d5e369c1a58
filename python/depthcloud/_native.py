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


def _explicit_library(value):
    """DEPTHCLOUD_LIBRARY as an absolute path. A bare name would go to the system loader's search, which takes
    an empty entry of LD_LIBRARY_PATH for the current folder: refused."""
    if os.sep not in value and (os.altsep is None or os.altsep not in value):
        raise ImportError("depthcloud: DEPTHCLOUD_LIBRARY must be the path of the library file, not the bare name "
                          "%r (e.g. build/release/src/libdepthcloud.so)" % value)
    return os.path.abspath(value)


def _search_path_entries():
    """The loader's search variable and its entries, in order."""
    variable = {"win32": "PATH", "darwin": "DYLD_LIBRARY_PATH"}.get(sys.platform, "LD_LIBRARY_PATH")
    value = os.environ.get(variable)
    return variable, [] if value is None else value.split(os.pathsep)


def _ldconfig_cache(names):
    """The files the ldconfig cache (the system loader's own list) holds under these names, as
    `ldconfig -p` prints them: always absolute paths."""
    import subprocess  # only when no earlier place holds the library

    for ldconfig in ("/sbin/ldconfig", "/usr/sbin/ldconfig"):
        if not os.path.isfile(ldconfig):
            continue
        try:
            listing = subprocess.run([ldconfig, "-p"], capture_output=True, text=True, timeout=10,
                                     env={"LC_ALL": "C"}).stdout
        except (OSError, subprocess.SubprocessError):
            return []
        found = []
        for line in listing.splitlines():
            name, arrow, path = line.strip().partition(" => ")
            if arrow and name.split(" ")[0] in names and os.path.isabs(path):
                found.append(path)
        return found
    return []


def _candidates():
    """(absolute path, where it came from) in the order they are tried, computed as they are needed, or
    (None, what was looked at) for a place that gave no path. Nothing is loaded by name, so nothing is
    looked up in the current folder."""
    explicit = os.environ.get("DEPTHCLOUD_LIBRARY")
    if explicit:
        # An explicit choice is never silently replaced by another library.
        yield _explicit_library(explicit), "DEPTHCLOUD_LIBRARY"
        return
    names = _file_names()
    # Bundled inside the package (a wheel, or a copy made by the packager).
    for name in names:
        yield os.path.join(_PACKAGE_DIR, name), "package directory"
    installed = _installed_library()
    if installed is not None:
        yield installed, "installed library"
    else:
        root = _checkout_root()
        if root is not None:
            # A source checkout: build/release of the release preset.
            for name in names:
                yield os.path.join(root, "build", "release", "src", name), "release build tree"
    # Where the system loader would look for the name, its absolute folders only: glibc reads an empty
    # entry as the current folder, and a relative one from it.
    variable, entries = _search_path_entries()
    for folder in entries:
        if not os.path.isabs(folder):
            meaning = "relative to the current folder" if folder else "the current folder"
            yield None, "%s entry %r left out (%s)" % (variable, folder, meaning)
            continue
        for name in names:
            yield os.path.join(folder, name), variable
    if sys.platform.startswith("linux"):
        cached = _ldconfig_cache(names)
        if not cached:
            yield None, "ldconfig cache: no %s" % " or ".join(names)
        for path in cached:
            yield path, "ldconfig cache"
    elif sys.platform == "darwin":
        for folder in ("/usr/local/lib", "/usr/lib"):
            for name in names:
                yield os.path.join(folder, name), "system folder"


def _load():
    tried = []
    for candidate, origin in _candidates():
        if candidate is None:  # a place looked at that names no file
            tried.append("  " + origin)
            continue
        if origin != "DEPTHCLOUD_LIBRARY" and not os.path.exists(candidate):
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
