"""Every case of tests/bad-inputs/cases.tsv: one clear line on stderr, a
non-zero exit, nothing at the output path, and the inputs untouched."""
import hashlib
import pathlib
import shlex
import shutil

import pytest

from conftest import ROOT, run

CORPUS = ROOT / "tests/bad-inputs"


def load_cases():
    cases = []
    for number, line in enumerate((CORPUS / "cases.tsv").read_text().splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        args, expected = line.split("\t")
        cases.append(pytest.param(args, expected, id="%02d-%s" % (number, args.split()[1] if " " in args else args)))
    return cases


def snapshot(folder):
    return {str(p.relative_to(folder)): hashlib.sha256(p.read_bytes()).hexdigest() if p.is_file() else "dir"
            for p in sorted(folder.rglob("*"))}


@pytest.mark.parametrize("args,expected", load_cases())
def test_bad_input_is_refused_cleanly(tool, tmp_path, args, expected):
    corpus = tmp_path / "corpus"
    shutil.copytree(CORPUS, corpus, symlinks=True)
    out_folder = tmp_path / "out"
    out_folder.mkdir()
    before = snapshot(corpus)
    argv = [a.replace("{out}", str(out_folder / "result")) for a in shlex.split(args)]
    result = run(tool, *argv, cwd=corpus)
    assert result.returncode in (1, 2), (result.returncode, result.stderr)  # a refusal, not a crash
    lines = result.stderr.splitlines()
    assert len(lines) == 1, result.stderr
    assert lines[0].startswith("depthcloud: ") and expected in lines[0], lines[0]
    assert list(out_folder.iterdir()) == [], "something was left at the output path"
    assert snapshot(corpus) == before, "an input was changed or a file was left beside the inputs"
