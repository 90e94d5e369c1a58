"""Every example of docs/python.md runs as a doctest, from a folder of its own where data/ is the checkout's.

A block marked `<!-- doctest: needs NAME... -->` is skipped while one of the names is not in this build yet (the
Python API arrives in parts): a name is an attribute path of the module (`read_depth`, `Camera.from_file`),
`open3d` (importable), or `Camera.arguments` (functions take a Camera)."""

import doctest
import importlib
import re

import numpy as np
import pytest

import depthcloud
from conftest import REPO

DOC = REPO / "docs" / "python.md"
_FENCE = re.compile(r"(?:<!-- doctest: needs ([^>]*?) -->\n)?```python\n(.*?)```", re.S)


def _blocks():
    text = DOC.read_text(encoding="utf-8")
    blocks = []
    for match in _FENCE.finditer(text):
        if ">>>" in match.group(2):
            line = text.count("\n", 0, match.start(2))
            blocks.append(pytest.param(line, (match.group(1) or "").split(), match.group(2), id="line%d" % (line + 1)))
    return blocks


def _stub(call):
    try:
        call()
    except (NotImplementedError, TypeError) as error:
        return "%s: %s" % (type(error).__name__, error)
    return None


def _missing(need):
    """Why `need` is not in this build, or None when it is."""
    if need == "open3d":
        try:
            importlib.import_module("open3d")
        except ImportError as error:
            return str(error)
        return None
    if need == "Camera.arguments":
        camera = depthcloud.Camera(fx=1.0, fy=1.0, cx=0.0, cy=0.0)
        return _stub(lambda: depthcloud.depth_to_points(np.zeros((1, 1), np.uint16), camera))
    value = depthcloud
    for part in need.split("."):
        if not hasattr(value, part):
            return "no depthcloud.%s" % need
        value = getattr(value, part)
    if need == "Camera.from_file":
        return _stub(lambda: depthcloud.Camera.from_file(str(REPO / "data" / "sample" / "camera.yml")))
    return None


def test_every_example_is_found():
    # A fence the pattern missed would never run.
    assert len(_blocks()) == DOC.read_text(encoding="utf-8").count("```python\n>>>")


@pytest.mark.parametrize("line, needs, source", _blocks())
def test_example(line, needs, source, tmp_path, monkeypatch):
    for need in needs:
        reason = _missing(need)
        if reason is not None:
            pytest.skip("needs %s, not in this build (%s)" % (need, reason))
    (tmp_path / "data").symlink_to(REPO / "data")
    monkeypatch.chdir(tmp_path)
    test = doctest.DocTestParser().get_doctest(source, {}, "%s:%d" % (DOC.name, line + 1), str(DOC), line)
    report = []
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    result = runner.run(test, out=report.append)
    assert result.failed == 0, "".join(report)
