"""Finding and loading depthcloud._core, the package's compiled part.

It sits inside the package wherever the package was installed (a wheel,
`cmake --install`, python3-depthcloud). In a source checkout, whose
python/depthcloud holds none, it is the one a CMake build put in
BUILD/python/depthcloud: DEPTHCLOUD_EXTENSION names that file, else
build/release's is taken. The shared library is loaded first (_native), so the
extension links against the very library the kernels use."""

import glob
import importlib
import importlib.machinery
import os
import sys

from . import _native  # noqa: F401  (loads libdepthcloud before the extension needs it)

_NAME = __name__.rpartition(".")[0] + "._core"
_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))


def _load_file(path):
    # The build folder joins the package's own folders, so that the usual
    # import takes the extension from there.
    package = sys.modules[__name__.rpartition(".")[0]]
    package.__path__.append(os.path.dirname(path))
    return importlib.import_module(_NAME)


def _checkout_candidates():
    explicit = os.environ.get("DEPTHCLOUD_EXTENSION")
    if explicit:
        if not os.path.isabs(explicit):
            raise ImportError("depthcloud: DEPTHCLOUD_EXTENSION must be an absolute path, got %r" % explicit)
        return [explicit]
    root = _native._checkout_root()
    if root is None:
        return []
    folder = os.path.join(root, "build", "release", "python", "depthcloud")
    return sorted(path for suffix in importlib.machinery.EXTENSION_SUFFIXES
                  for path in glob.glob(os.path.join(glob.escape(folder), "_core" + suffix)))


def _load():
    try:
        from . import _core  # installed beside this file
        return _core
    except ImportError as error:
        if os.environ.get("DEPTHCLOUD_EXTENSION") is None and any(
                os.path.exists(os.path.join(_PACKAGE_DIR, "_core" + suffix))
                for suffix in importlib.machinery.EXTENSION_SUFFIXES):
            raise  # present but broken: say why, never take another build's
        installed_error = error
    candidates = _checkout_candidates()
    for path in candidates:
        return _load_file(path)
    raise ImportError("depthcloud: no compiled extension (depthcloud._core) beside %s (%s); in a source checkout "
                      "build it with `cmake --preset release && cmake --build build/release`, or set "
                      "DEPTHCLOUD_EXTENSION to the _core*.so a build made" % (_PACKAGE_DIR, installed_error))


_loaded = None


def core():
    """The compiled part, loaded at its first use: `import depthcloud` and the library's two kernels need the
    shared library alone, every other function this extension."""
    global _loaded
    if _loaded is None:
        _loaded = _load()
    return _loaded
