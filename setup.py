"""Builds the shared library with CMake while the package is built, and puts
it inside the package, where the module looks first. The version is the
header's. Everything else is in pyproject.toml."""
import os
import pathlib
import re
import shutil
import subprocess

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

ROOT = pathlib.Path(__file__).resolve().parent


def header_version():
    header = (ROOT / "include" / "depthcloud.h").read_text()
    return ".".join(re.search(r"^#define DEPTHCLOUD_VERSION_%s (\d+)$" % part, header, re.M).group(1)
                    for part in ("MAJOR", "MINOR", "PATCH"))


class BuildWithLibrary(build_py):
    """build_py, then the library (Release, nothing else) into the package."""

    def run(self):
        super().run()
        build = pathlib.Path(self.get_finalized_command("build").build_temp).resolve() / "cmake"
        configure = ["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                     "-DBUILD_TESTING=OFF", "-DDEPTHCLOUD_BUILD_TOOLS=OFF", "-DDEPTHCLOUD_BUILD_FUZZ=OFF",
                     "-DDEPTHCLOUD_INSTALL_PYTHON=OFF"]
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "depthcloud", "-j", str(os.cpu_count() or 1)],
                       check=True)
        major = header_version().split(".")[0]
        built = (build / "src" / ("libdepthcloud.so.%s" % major)).resolve()
        target = pathlib.Path(self.build_lib) / "depthcloud" / ("libdepthcloud.so.%s" % major)
        shutil.copyfile(built, target)


class BinaryDistribution(Distribution):
    """A wheel for this platform: it holds a native library."""

    def has_ext_modules(self):
        return True


setup(version=header_version(), cmdclass={"build_py": BuildWithLibrary}, distclass=BinaryDistribution)
