"""Every example of docs/python.md runs as a doctest, and the README's Python example as a script, each from a
folder of its own where data/ is the checkout's.

A block marked `<!-- doctest: needs NAME... -->` names what it uses; only `open3d` (importable) may be missing,
and skips the block: every other name must be in the module."""

import doctest
import importlib
import inspect
import os
import pathlib
import re
import subprocess
import sys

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


def _missing(need):
    """Why `need` is not here, or None when it is; only Open3D may be absent."""
    if need == "open3d":
        try:
            importlib.import_module("open3d")
        except ImportError as error:
            return str(error)
        return None
    value = depthcloud
    for part in need.split(".") if need != "Camera.arguments" else ["Camera"]:
        assert hasattr(value, part), "docs/python.md names depthcloud.%s, which is not in the module" % need
        value = getattr(value, part)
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


def test_readme_example_writes_the_commands_coloured_cloud(tmp_path, monkeypatch, command):
    text = (REPO / "README.md").read_text(encoding="utf-8")
    section = text[text.index("## Python\n"):]
    start = section.index("```python\n") + len("```python\n")
    source = section[start:section.index("```\n", start)]
    (tmp_path / "data").symlink_to(REPO / "data")
    monkeypatch.chdir(tmp_path)
    # The package this test imported, wherever a relative PYTHONPATH found it.
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(depthcloud.__file__).resolve().parents[1]))
    run = subprocess.run([sys.executable, "-W", "error::DeprecationWarning", "-c", source], env=env,
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    printed = run.stdout
    assert printed == "56481 valid points, 1212 uncoloured\n"
    subprocess.run([command, "convert", "data/sample/sample.png", "--intrinsics", "data/sample/camera.yml",
                    "--extrinsics", "data/sample/extrinsics.yml", "--color", "data/sample/sample.color.png",
                    "--color-intrinsics", "data/sample/colour-camera.yml", "-o", "command.ply"],
                   check=True, capture_output=True)
    assert (tmp_path / "coloured.ply").read_bytes() == (tmp_path / "command.ply").read_bytes()


def test_namespace_is_the_api_typed_and_documented():
    # depthcloud.dask, once imported, is a submodule beside the API, not a name of it.
    public = sorted(name for name in dir(depthcloud)
                    if not name.startswith("_") and not inspect.ismodule(getattr(depthcloud, name)))
    assert public == sorted(n for n in depthcloud.__all__ if n != "__version__")
    unannotated = []
    for name in depthcloud.__all__:
        value = getattr(depthcloud, name)
        if not callable(value):
            continue
        assert (value.__doc__ or "").strip(), "depthcloud.%s has no docstring" % name
        functions = [value] if inspect.isfunction(value) else [
            member for member_name, member in vars(value).items()
            if not member_name.startswith("_") and inspect.isfunction(getattr(member, "__func__", member))]
        for function in functions:
            function = getattr(function, "__func__", function)
            signature = inspect.signature(function)
            missing = [p.name for p in signature.parameters.values()
                       if p.name not in ("self", "cls") and p.annotation is inspect.Parameter.empty]
            if missing or signature.return_annotation is inspect.Signature.empty:
                unannotated.append("%s(%s)" % (function.__qualname__, ", ".join(missing) or "return"))
    assert not unannotated, "without type hints: %s" % unannotated
    assert (pathlib.Path(depthcloud.__file__).parent / "py.typed").is_file()
