"""Builds the shared library and the compiled extension (depthcloud._core)
with CMake while the package is built, and puts both inside the package: the
library, where the module looks first, and the extension beside it with the
RUNPATH $ORIGIN, so that it finds that library. The version is the header's.
Everything else is in pyproject.toml."""
import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

ROOT = pathlib.Path(__file__).resolve().parent


def header_version():
    header = (ROOT / "include" / "depthcloud.h").read_text()
    return ".".join(re.search(r"^#define DEPTHCLOUD_VERSION_%s (\d+)$" % part, header, re.M).group(1)
                    for part in ("MAJOR", "MINOR", "PATCH"))


class BuildWithLibrary(build_py):
    """build_py, then the library and the extension (Release, no tests) into the package."""

    def run(self):
        super().run()
        build = pathlib.Path(self.get_finalized_command("build").build_temp).resolve() / "cmake"
        stage = build / "stage"
        # The library installed into the package folder itself: the install
        # rules then give the extension the RUNPATH $ORIGIN.
        configure = ["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                     "-DBUILD_TESTING=OFF", "-DDEPTHCLOUD_BUILD_TOOLS=ON", "-DDEPTHCLOUD_BUILD_FUZZ=OFF",
                     "-DDEPTHCLOUD_BUILD_PYTHON=ON", "-DDEPTHCLOUD_INSTALL_PYTHON=ON",
                     "-DDEPTHCLOUD_PYTHON_INSTALL_DIR=wheel", "-DCMAKE_INSTALL_LIBDIR:PATH=wheel/depthcloud",
                     "-DPython_EXECUTABLE=%s" % sys.executable]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", str(build), "--target", "depthcloud", "depthcloud_python", "-j", jobs],
                       check=True)
        shutil.rmtree(stage, ignore_errors=True)
        for component in ("runtime", "python"):
            subprocess.run(["cmake", "--install", str(build), "--prefix", str(stage), "--component", component],
                           check=True)
        installed = stage / "wheel" / "depthcloud"
        extensions = sorted(installed.glob("_core.*.so"))
        if len(extensions) != 1:
            raise RuntimeError("depthcloud: the CMake build made no single extension (%s); Debian: apt-get "
                               "install pybind11-dev python3-dev" % [str(e) for e in extensions])
        major = header_version().split(".")[0]
        library = "libdepthcloud.so.%s" % major
        package = pathlib.Path(self.build_lib) / "depthcloud"
        shutil.copyfile((installed / library).resolve(), package / library)
        shutil.copyfile(extensions[0], package / extensions[0].name)


class BinaryDistribution(Distribution):
    """A wheel for this platform: it holds a native library and a CPython extension."""

    def has_ext_modules(self):
        return True


setup(version=header_version(), cmdclass={"build_py": BuildWithLibrary}, distclass=BinaryDistribution)
