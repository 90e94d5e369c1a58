"""The depthcloud command run on the same inputs as the module, its clouds and its messages read back."""

import os
import pathlib
import subprocess

import numpy as np
import pytest

from conftest import REPO

BAD_INPUTS = REPO / "tests" / "bad-inputs"
DATA = pathlib.Path(os.environ.get("DEPTHCLOUD_REAL_DATA", REPO.parent / "shared" / "data" / "real"))


def tool():
    path = pathlib.Path(os.environ.get("DEPTHCLOUD_TOOL", REPO / "build/release/tools/depthcloud/depthcloud"))
    if not path.is_file():
        pytest.skip("the depthcloud command is not built: %s" % path)
    return path


def real_data(*parts):
    path = DATA.joinpath(*parts)
    if not path.exists():
        pytest.skip("%s is absent" % path)
    return path


def run(*args, cwd=None):
    """The command's exit status and stderr lines."""
    done = subprocess.run([str(tool())] + [str(a) for a in args], cwd=cwd, capture_output=True, text=True,
                          timeout=120)
    return done.returncode, done.stderr.splitlines()


def run_ok(*args, cwd=None):
    status, errors = run(*args, "--quiet", cwd=cwd)
    assert status == 0, "\n".join(errors)
    return errors


def ply_points(path):
    """The float x y z of a binary little-endian PLY the command wrote (no other property)."""
    data = pathlib.Path(path).read_bytes()
    end = data.index(b"end_header\n") + len(b"end_header\n")
    header = data[:end].decode("ascii").split("\n")
    assert "format binary_little_endian 1.0" in header
    properties = [line for line in header if line.startswith("property")]
    assert properties == ["property float x", "property float y", "property float z"], properties
    count = int(next(line for line in header if line.startswith("element vertex")).split()[2])
    points = np.frombuffer(data, dtype="<f4", offset=end).reshape(-1, 3)
    assert points.shape[0] == count
    return points.astype(np.float32)


def refusal(errors, path):
    """The command's reason for `path`: its line 'depthcloud: PATH: REASON' without the prefix."""
    prefix = "depthcloud: %s: " % path
    lines = [line for line in errors if line.startswith(prefix)]
    assert len(lines) == 1, errors
    return lines[0][len("depthcloud: "):]
