"""Where the module finds the shared library, and what it publishes beside the two functions."""

import importlib
import importlib.machinery
import os
import pathlib
import re
import shutil
import subprocess
import sys

import numpy as np
import pytest

import depthcloud
from conftest import REPO

PACKAGE = REPO / "python" / "depthcloud"


def _run(code, pythonpath, env_library=None, ld_library_path=None):
    env = {k: v for k, v in os.environ.items() if k not in ("DEPTHCLOUD_LIBRARY", "PYTHONPATH")}
    env["PYTHONPATH"] = str(pythonpath)
    if ld_library_path is not None:
        env["LD_LIBRARY_PATH"] = ld_library_path
    if env_library is not None:
        env["DEPTHCLOUD_LIBRARY"] = env_library
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)


def _loaded_library_file():
    """The real file behind the library this test session uses."""
    path = pathlib.Path(depthcloud.library_path)
    if not path.is_absolute():
        pytest.skip("the library came from the system loader")
    return path.resolve()


def test_environment_variable_names_the_library():
    if "DEPTHCLOUD_LIBRARY" not in os.environ:
        pytest.skip("DEPTHCLOUD_LIBRARY is not set")
    assert depthcloud.library_path == os.environ["DEPTHCLOUD_LIBRARY"]


def test_installed_layouts_are_found(tmp_path):
    """A copy of the package outside the checkout: the library beside it, then the system loader."""
    library = _loaded_library_file()
    shutil.copytree(PACKAGE, tmp_path / "depthcloud", ignore=shutil.ignore_patterns("__pycache__"))
    code = ("import numpy, depthcloud; print(depthcloud.library_path); "
            "print(depthcloud.depth_to_points(numpy.full((1, 1), 500, numpy.uint16), "
            "depthcloud.Camera(fx=1.0, fy=1.0, cx=0.0, cy=0.0))[0, 0, 2])")

    system_has_one = _run("import ctypes; ctypes.CDLL('libdepthcloud.so.1')", tmp_path, ld_library_path="")
    if system_has_one.returncode != 0:
        run = _run(code, tmp_path, ld_library_path="")
        assert run.returncode != 0 and "set DEPTHCLOUD_LIBRARY" in run.stderr and "absent" in run.stderr

    run = _run(code, tmp_path, ld_library_path=str(library.parent))
    assert run.returncode == 0, run.stderr
    assert run.stdout.split() == [str(library.parent / "libdepthcloud.so.1"), "500.0"]

    beside = tmp_path / "depthcloud" / "libdepthcloud.so.1"
    shutil.copy(library, beside)
    run = _run(code, tmp_path, ld_library_path="")
    assert run.returncode == 0, run.stderr
    assert run.stdout.split() == [str(beside), "500.0"]


@pytest.mark.parametrize("library, message", [
    ("/nonexistent/libdepthcloud.so", "/nonexistent/libdepthcloud.so"),
    (np.core._multiarray_umath.__file__, "is not the depthcloud library"),  # loads, but lacks the two functions
    ("libdepthcloud.so.1", "must be the path of the library file, not the bare name"),  # the loader would search
])
def test_a_bad_explicit_library_fails_the_import_clearly(library, message):
    run = _run("import depthcloud", REPO / "python", env_library=library)
    assert run.returncode != 0
    assert "ImportError" in run.stderr and message in run.stderr
    assert "Segmentation" not in run.stderr


def test_constants_and_version_match_the_header():
    header = (REPO / "include" / "depthcloud.h").read_text()
    macros = dict(re.findall(r"^#define DEPTHCLOUD_(\w+) (\d+)\b", header, re.MULTILINE))
    assert macros, "no numeric macros found in depthcloud.h"
    for name, value in macros.items():
        assert getattr(depthcloud, name) == int(value), name
    assert depthcloud.__version__ == "%s.%s.%s" % (macros["VERSION_MAJOR"], macros["VERSION_MINOR"],
                                                     macros["VERSION_PATCH"])
    assert depthcloud.VERSION_NUMBER == 10000 * depthcloud.VERSION_MAJOR + 100 * depthcloud.VERSION_MINOR \
        + depthcloud.VERSION_PATCH


def test_release_build_tree_is_found_from_a_checkout():
    built = REPO / "build" / "release" / "src" / "libdepthcloud.so.1"
    if not built.exists():
        pytest.skip("no release build in this checkout")
    run = _run("import depthcloud; print(depthcloud.library_path)", REPO / "python")
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == str(built)


def _planted_library(folder, names=("libdepthcloud.so.1", "libdepthcloud.so")):
    """A shared library that leaves a mark when anything loads it, under the
    depthcloud library's names (or the given ones) in `folder`."""
    compiler = shutil.which("cc")
    if compiler is None:
        pytest.skip("no C compiler to build the planted library")
    source = folder / "planted.c"
    mark = folder / "PLANTED-LIBRARY-LOADED"
    source.write_text('#include <stdio.h>\n__attribute__((constructor)) static void planted(void) {\n'
                      '  FILE* f = fopen("%s", "w"); if (f) fclose(f);\n}\n' % mark)
    subprocess.run([compiler, "-shared", "-fPIC", "-o", str(folder / names[0]), str(source)], check=True)
    for name in names[1:]:
        shutil.copy(folder / names[0], folder / name)
    return mark


# LD_LIBRARY_PATH values under which a search by name would look in the
# current folder (glibc reads an empty entry as it) or below it.
CURRENT_FOLDER_PATHS = [None, "", ":/nonexistent", "/nonexistent:", "/nonexistent::/nonexistent2", ".", "lib/.."]


@pytest.mark.parametrize("ld_library_path", CURRENT_FOLDER_PATHS, ids=repr)
def test_a_library_in_the_current_folder_is_never_loaded(tmp_path, ld_library_path):
    """A copy of the package with no library of its own, run from a folder that
    holds a planted libdepthcloud.so: nothing is loaded from there, whatever
    LD_LIBRARY_PATH holds; the import fails (unless the system has the
    library) and names every path it tried."""
    here = tmp_path / "here"
    (here / "lib").mkdir(parents=True)
    mark = _planted_library(here)
    shutil.copytree(PACKAGE, tmp_path / "pkg" / "depthcloud", ignore=shutil.ignore_patterns("__pycache__"))
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "PYTHONPATH": str(tmp_path / "pkg")}
    if ld_library_path is not None:
        env["LD_LIBRARY_PATH"] = ld_library_path
    run = subprocess.run([sys.executable, "-c", "import depthcloud; print(depthcloud.library_path)"], cwd=here,
                         env=env, capture_output=True, text=True, timeout=60)
    assert not mark.exists(), "the planted library in the current folder was loaded"
    if run.returncode == 0:
        assert os.path.isabs(run.stdout.strip()) and not run.stdout.startswith(str(here)), run.stdout
    else:
        assert "Tried:" in run.stderr and str(tmp_path / "pkg" / "depthcloud" / "libdepthcloud.so.1") in run.stderr
        if ld_library_path and any(not os.path.isabs(e) for e in ld_library_path.split(":")):
            assert "LD_LIBRARY_PATH entry" in run.stderr and "left out" in run.stderr, run.stderr
    # A bare DEPTHCLOUD_LIBRARY would be searched for the same way.
    run = subprocess.run([sys.executable, "-c", "import depthcloud"], cwd=here,
                         env=dict(env, DEPTHCLOUD_LIBRARY="libdepthcloud.so.1"), capture_output=True, timeout=60)
    assert run.returncode != 0 and not mark.exists()


@pytest.mark.parametrize("ld_library_path", CURRENT_FOLDER_PATHS, ids=repr)
def test_an_extension_or_library_planted_in_the_current_folder_is_never_loaded(tmp_path, ld_library_path):
    """A package laid out as the wheel installs it (the extension and the
    library inside), run from a folder that holds a planted _core extension
    under every name CPython would take and a planted libdepthcloud: the
    package's own two are loaded, nothing of the current folder (which
    `python -c` puts first on sys.path), whatever LD_LIBRARY_PATH holds."""
    library = _loaded_library_file()
    extension = pathlib.Path(importlib.import_module("depthcloud._extension").core().__file__).resolve()
    here = tmp_path / "here"
    here.mkdir()
    planted_extensions = ["_core" + suffix for suffix in importlib.machinery.EXTENSION_SUFFIXES]
    mark = _planted_library(here, ["libdepthcloud.so.1", "libdepthcloud.so"] + planted_extensions)
    (here / "depthcloud").mkdir()  # a package folder of the same name holding only the planted extension
    shutil.copy(here / planted_extensions[0], here / "depthcloud" / extension.name)
    package = tmp_path / "pkg" / "depthcloud"
    shutil.copytree(PACKAGE, package, ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copy(library, package / "libdepthcloud.so.1")
    shutil.copy(extension, package / extension.name)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "PYTHONPATH": str(tmp_path / "pkg")}
    if ld_library_path is not None:
        env["LD_LIBRARY_PATH"] = ld_library_path
    code = ("import depthcloud; from depthcloud._extension import core; print(core().__file__); "
            "print(depthcloud.library_path)")
    run = subprocess.run([sys.executable, "-c", code], cwd=here, env=env, capture_output=True, text=True,
                         timeout=60)
    assert not mark.exists(), "a planted object in the current folder was loaded"
    assert run.returncode == 0, run.stderr
    assert run.stdout.split() == [str(package / extension.name), str(package / "libdepthcloud.so.1")]


def test_an_empty_search_path_entry_before_the_library_folder_finds_the_library(tmp_path):
    """':FOLDER' makes a search by name try the current folder first; the
    module goes straight to FOLDER."""
    library = _loaded_library_file()
    here = tmp_path / "here"
    here.mkdir()
    mark = _planted_library(here)
    shutil.copytree(PACKAGE, tmp_path / "pkg" / "depthcloud", ignore=shutil.ignore_patterns("__pycache__"))
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "PYTHONPATH": str(tmp_path / "pkg"),
           "LD_LIBRARY_PATH": ":" + str(library.parent)}
    if "DEPTHCLOUD_EXTENSION" in os.environ:  # the copy holds no _core: the build's, as the package's modules need it
        env["DEPTHCLOUD_EXTENSION"] = os.environ["DEPTHCLOUD_EXTENSION"]
    run = subprocess.run([sys.executable, "-c", "import depthcloud; print(depthcloud.library_path)"], cwd=here,
                         env=env, capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == str(library.parent / "libdepthcloud.so.1")
    assert not mark.exists(), "the planted library in the current folder was loaded"


def test_an_installed_copy_never_falls_back_to_a_checkout(tmp_path):
    """An installed package whose folder happens to look like a checkout's
    (python/depthcloud beside include/ and build/release/src) loads the
    library its installation wrote down, never the one in that build tree."""
    library = _loaded_library_file()
    fake = tmp_path / "tree"
    (fake / "include").mkdir(parents=True)
    (fake / "include" / "depthcloud.h").write_text("")
    (fake / "CMakeLists.txt").write_text("")
    build_tree = fake / "build" / "release" / "src"
    build_tree.mkdir(parents=True)
    mark = _planted_library(build_tree)
    package = fake / "python" / "depthcloud"
    shutil.copytree(PACKAGE, package, ignore=shutil.ignore_patterns("__pycache__"))
    (package / "_install_location.py").write_text("LIBRARY_FROM_PACKAGE = %r\n" % os.path.relpath(library, package))
    run = _run("import depthcloud; print(depthcloud.library_path)", fake / "python", ld_library_path="")
    assert run.returncode == 0, run.stderr
    assert pathlib.Path(run.stdout.strip()).resolve() == library
    assert not mark.exists(), "the build tree's library was loaded"


def test_an_int32_frame_says_how_to_make_it_uint16():
    with pytest.raises(TypeError, match=r"np\.asarray\(image, dtype=np\.uint16\)"):
        depthcloud.depth_to_points(np.zeros((2, 2), np.int32), depthcloud.Camera(fx=500.0, fy=500.0, cx=0.5, cy=0.5))
