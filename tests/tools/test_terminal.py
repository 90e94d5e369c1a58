"""What a person sees at a terminal, and what a log of a batch holds: the
progress bar never lingers in front of a line, it is redrawn a few times a
second rather than once a frame, and summary lines come in input order."""
import os
import pty
import re
import subprocess

import numpy as np

from conftest import run, write_camera, write_frame


def batch(tmp_path, count, seed=5):
    rng = np.random.default_rng(seed)
    folder = tmp_path / "in"
    folder.mkdir()
    for i in range(count):
        # Sizes that differ a lot, so that frames finish out of order.
        h, w = (240, 320) if i % 3 == 0 else (6, 8)
        write_frame(folder / ("f%03d.png" % i), rng.integers(0, 1600, (h, w), dtype=np.uint16))
    return folder, write_camera(tmp_path / "camera.yml", 525.0, 3.5, 525.0, 2.5)


def run_on_terminal(argv):
    """Runs with stdout and stderr on one pseudo-terminal; returns the bytes
    the terminal received."""
    main, child = pty.openpty()
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=child, stderr=child)
    os.close(child)
    received = b""
    while True:
        try:
            chunk = os.read(main, 65536)
        except OSError:  # the child closed its end
            break
        if not chunk:
            break
        received += chunk
    os.close(main)
    assert proc.wait(timeout=120) == 0
    return received.decode()


def screen_lines(text):
    """The lines left on screen by carriage returns, erase-to-end-of-line and
    newlines (the only controls the command writes)."""
    lines, line, col = [], [], 0
    for token in re.findall(r"\x1b\[K|\r\n|.", text, re.S):
        if token == "\x1b[K":
            del line[col:]
        elif token == "\r":
            col = 0
        elif token in ("\n", "\r\n"):
            lines.append("".join(line))
            line, col = [], 0
        else:
            line[col:col + 1] = [token]
            col += 1
    if line:
        lines.append("".join(line))
    return lines


def test_bar_never_lingers_and_is_throttled(tool, tmp_path):
    folder, camera = batch(tmp_path, 300)
    received = run_on_terminal([tool, "convert", str(folder), "--intrinsics", str(camera), "-o",
                                str(tmp_path / "out"), "--threads", "4"])
    lines = screen_lines(received)
    assert len(lines) == 300
    prefix = re.escape(str(tmp_path / "out"))
    assert all(re.fullmatch(prefix + r"/f\d{3}\.ply: \d+ points written, .* mm", line) for line in lines), lines[:3]
    assert "frames" in received, "a bar was drawn"
    # One redraw per frame would be 300; a few a second is what a batch needs.
    assert received.count("] ") < 100


def test_summaries_come_in_input_order(tool, tmp_path):
    folder, camera = batch(tmp_path, 60)
    (folder / "f010.png").write_bytes(b"not a frame")
    result = run(tool, "convert", folder, "--intrinsics", camera, "-o", tmp_path / "out", "--threads", "8")
    assert result.returncode == 1
    names = [re.search(r"(f\d{3})\.ply:", line).group(1) for line in result.stdout.splitlines()]
    assert names == ["f%03d" % i for i in range(60) if i != 10]
