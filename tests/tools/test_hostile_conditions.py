"""The command under conditions a batch meets outside a terminal: closed
standard descriptors, FIFOs, signals mid-batch, CPU-time and file-size
limits, long names, a full disk, deep camera files, control characters in
names."""
import os
import pathlib
import resource
import signal
import subprocess
import time

import numpy as np
import pytest

import camera_texts
from conftest import read_ply, run, write_camera, write_frame

CAMERA = (525.0, 31.5, 525.0, 23.5)  # inside every frame here


def frames(folder, count, h=48, w=64, seed=3):
    rng = np.random.default_rng(seed)
    folder.mkdir(exist_ok=True)
    return [write_frame(folder / ("f%03d.png" % i), rng.integers(0, 1600, (h, w), dtype=np.uint16))
            for i in range(count)]


def temporaries(folder):
    return sorted(p.name for p in pathlib.Path(folder).iterdir() if p.name.startswith("."))


@pytest.fixture
def camera(tmp_path):
    return write_camera(tmp_path / "camera.yml", *CAMERA)


@pytest.mark.parametrize("closed", ["1", "2", "1 2", "0 1 2"])
def test_closed_standard_descriptors_never_reach_the_clouds(tool, tmp_path, camera, closed):
    inputs = frames(tmp_path / "in", 24)
    expected = tmp_path / "expected"
    assert run(tool, "convert", tmp_path / "in", "--intrinsics", camera, "-o", expected).returncode == 0
    # A missing frame among them: its error message has nowhere to go but
    # must not land in a cloud either.
    closes = " ".join("%s>&-" % fd if fd != "0" else "<&-" for fd in closed.split())
    script = 'exec "$0" convert "$@" %s' % closes
    result = subprocess.run(["sh", "-c", script, tool, *map(str, inputs), str(tmp_path / "missing.png"),
                             "--intrinsics", str(camera), "-o", str(tmp_path / "out"), "--threads", "4"],
                            capture_output=True, timeout=120)
    assert result.returncode == 1
    for frame in inputs:
        name = frame.stem + ".ply"
        assert (tmp_path / "out" / name).read_bytes() == (expected / name).read_bytes(), name
    assert temporaries(tmp_path / "out") == []


def test_a_fifo_is_refused_without_blocking_the_batch(tool, tmp_path, camera):
    inputs = frames(tmp_path / "in", 2)
    fifo = tmp_path / "in" / "fifo.png"
    os.mkfifo(fifo)
    result = run(tool, "convert", inputs[0], fifo, inputs[1], "--intrinsics", camera, "-o", tmp_path / "out")
    assert result.returncode == 1
    assert result.stderr.splitlines() == ["depthcloud: %s: is a FIFO, not a regular file" % fifo]
    assert sorted(p.name for p in (tmp_path / "out").iterdir()) == ["f000.ply", "f001.ply"]
    camera_fifo = tmp_path / "camera-fifo.yml"
    os.mkfifo(camera_fifo)
    result = run(tool, "convert", inputs[0], "--intrinsics", camera_fifo, "-o", tmp_path / "one.ply")
    assert (result.returncode, result.stderr) == (1, "depthcloud: %s: is a FIFO, not a regular file\n" % camera_fifo)


def no_core_dump():
    # SIGQUIT and SIGXCPU would leave a core file in the working folder.
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    # The command keeps a signal ignored at its start (nohup's SIGHUP), as it
    # should: the signals' default actions are what these tests send against.
    for sig in ENDING_SIGNALS:
        signal.signal(sig, signal.SIG_DFL)


def start_batch(tool, tmp_path, camera, preexec_fn=no_core_dump):
    inputs = frames(tmp_path / "in", 12, h=720, w=1280)
    out = tmp_path / "out"
    out.mkdir()
    proc = subprocess.Popen([tool, "convert", *map(str, inputs), "--intrinsics", str(camera), "-o", str(out),
                             "--ascii", "--threads", "4"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            preexec_fn=preexec_fn)
    return proc, out


def wait_for_a_temporary(proc, out):
    deadline = time.monotonic() + 60
    while not temporaries(out) and proc.poll() is None and time.monotonic() < deadline:
        time.sleep(0.001)


# Every asynchronous signal whose default action ends the process.
ENDING_SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE, signal.SIGQUIT, signal.SIGALRM,
                  signal.SIGVTALRM, signal.SIGPROF, signal.SIGXCPU, signal.SIGUSR1, signal.SIGUSR2, signal.SIGPOLL]


@pytest.mark.parametrize("sig", ENDING_SIGNALS, ids=lambda s: signal.Signals(s).name)
def test_a_signal_mid_batch_leaves_no_temporary_file(tool, tmp_path, camera, sig):
    proc, out = start_batch(tool, tmp_path, camera)
    try:
        wait_for_a_temporary(proc, out)
        assert proc.poll() is None, "the batch ended before a temporary file was seen"
        proc.send_signal(sig)
        proc.wait(timeout=60)
    finally:
        proc.kill()
    assert proc.returncode == -sig, "died by the signal it got, as before"
    assert temporaries(out) == []
    for cloud in out.iterdir():
        read_ply(cloud)  # every cloud that is there is whole


def test_a_signal_ignored_at_start_stays_ignored(tool, tmp_path, camera):
    def ignore_usr1():
        no_core_dump()
        signal.signal(signal.SIGUSR1, signal.SIG_IGN)
    proc, out = start_batch(tool, tmp_path, camera, ignore_usr1)
    try:
        wait_for_a_temporary(proc, out)
        proc.send_signal(signal.SIGUSR1)
        proc.wait(timeout=120)
    finally:
        proc.kill()
    assert proc.returncode == 0
    assert len(list(out.iterdir())) == 12


def test_the_cpu_time_limit_leaves_no_temporary_file(tool, tmp_path, camera):
    # `ulimit -S -t 1`: SIGXCPU after a second of CPU time, below a hard
    # limit that would send SIGKILL.
    def limit_cpu():
        no_core_dump()
        resource.setrlimit(resource.RLIMIT_CPU, (1, resource.RLIM_INFINITY))
    proc, out = start_batch(tool, tmp_path, camera, limit_cpu)
    proc.wait(timeout=120)
    assert proc.returncode == -signal.SIGXCPU, "the batch takes more than a second of CPU time"
    assert temporaries(out) == []
    for cloud in out.iterdir():
        read_ply(cloud)


def test_a_write_past_the_file_size_limit_fails_that_frame_alone(tool, tmp_path, camera):
    # `ulimit -f`: SIGXFSZ is ignored, so the write fails with EFBIG and the
    # frame ends with a clean error; the small frame is still written.
    small = write_frame(tmp_path / "small.png", np.full((24, 32), 700, np.uint16))
    big = write_frame(tmp_path / "big.png", np.full((48, 64), 700, np.uint16))
    out = tmp_path / "out"

    def limit_file_size():
        resource.setrlimit(resource.RLIMIT_FSIZE, (16384, resource.RLIM_INFINITY))
    result = subprocess.run([tool, "convert", str(big), str(small), "--intrinsics", str(camera), "-o", str(out),
                             "--threads", "1"], capture_output=True, text=True, timeout=120,
                            preexec_fn=limit_file_size)
    assert result.returncode == 1
    assert result.stderr == "depthcloud: %s: cannot write: File too large\n" % (out / "big.ply")
    assert sorted(p.name for p in out.iterdir()) == ["small.ply"]
    read_ply(out / "small.ply")


@pytest.mark.parametrize("name", ["n" * 251 + ".ply", "\u00e9" * 125 + ".ply", "\u6df1" * 83 + ".ply"])
def test_any_name_the_folder_holds_can_be_written(tool, tmp_path, camera, name):
    assert len(name.encode()) >= 249
    frame = frames(tmp_path / "in", 1)[0]
    result = run(tool, "convert", frame, "--intrinsics", camera, "-o", tmp_path / name, "--quiet")
    assert (result.returncode, result.stderr) == (0, "")
    read_ply(tmp_path / name)
    assert temporaries(tmp_path) == []


def test_a_preview_that_cannot_be_written_leaves_the_previous_cloud(tool, tmp_path, camera):
    if os.geteuid() != 0:
        pytest.skip("needs root to mount a small tmpfs")
    full = tmp_path / "full"
    full.mkdir()
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(full)],
                      capture_output=True).returncode != 0:
        pytest.skip("cannot mount a tmpfs here")
    try:
        frame = frames(tmp_path / "in", 1, h=480, w=640)[0]
        cloud = tmp_path / "cloud.ply"
        cloud.write_bytes(b"the previous cloud")
        result = run(tool, "convert", frame, "--intrinsics", camera, "-o", cloud, "--preview", full / "p.png")
        assert result.returncode == 1
        assert result.stderr.splitlines() == ["depthcloud: %s: cannot write: No space left on device" % (full / "p.png")]
        assert cloud.read_bytes() == b"the previous cloud"
        assert temporaries(tmp_path) == [] and list(full.iterdir()) == []
    finally:
        subprocess.run(["umount", str(full)], check=True)


@pytest.mark.parametrize("kind", camera_texts.KINDS)
def test_nesting_up_to_16_levels_is_read_and_17_is_refused(tool, tmp_path, kind):
    frame = write_frame(tmp_path / "f.png", np.full((6, 8), 700, np.uint16))
    suffix = {"json": ".json", "xml": ".xml"}.get(kind, ".yml")
    for levels, accepted in ((16, True), (17, False)):
        cam = tmp_path / ("cam-%d%s" % (levels, suffix))
        cam.write_text(camera_texts.nested(kind, levels))
        result = run(tool, "convert", frame, "--intrinsics", cam, "-o", tmp_path / "o.ply", "--quiet")
        if accepted:
            assert (result.returncode, result.stderr) == (0, ""), (levels, result.stderr)
        else:
            assert result.returncode == 1 and "nested deeper than 16 levels" in result.stderr, result.stderr


def test_control_characters_in_names_are_escaped_in_messages(tool, tmp_path, camera):
    name = tmp_path / "two\nlines\t\x1b[2Jback\\slash.png"
    result = run(tool, "convert", name, "--intrinsics", camera, "-o", tmp_path / "o.ply")
    assert result.returncode == 1
    assert result.stderr == "depthcloud: %s/two\\nlines\\t\\x1b[2Jback\\\\slash.png: no such file\n" % tmp_path
    frame = frames(tmp_path / "in", 1)[0]
    result = run(tool, "convert", frame, "--intrinsics", camera, "-o", tmp_path / "new\nline.ply")
    assert result.returncode == 0 and result.stdout.count("\n") == 1
    assert result.stdout.startswith("%s/new\\nline.ply: " % tmp_path)


# (id, bytes in a file name, how the message writes them): C1 controls as
# UTF-8 and raw, and bytes that are not UTF-8, go out as \xHH byte by byte;
# valid UTF-8 from U+00A0 up, as it is.
NAME_BYTES = [
    ("C1 CSI as UTF-8", "\u009b2J".encode(), b"\\xc2\\x9b2J"),
    ("C1 OSC as UTF-8", "\u009d0;title\u009c".encode(), b"\\xc2\\x9d0;title\\xc2\\x9c"),
    ("raw CSI", b"\x9b31m", b"\\x9b31m"),
    ("cut sequence", b"\xe6\xb7x", b"\\xe6\\xb7x"),
    ("overlong slash", b"\xc0\xaf", b"\\xc0\\xaf"),
    ("surrogate", b"\xed\xa0\x80", b"\\xed\\xa0\\x80"),
    ("past U+10FFFF", b"\xf4\x90\x80\x80", b"\\xf4\\x90\\x80\\x80"),
    ("lone lead at the end", b"\xf0", b"\\xf0"),
    ("valid UTF-8", "\u00a0\u00e9\u6df1\U0001f642".encode(), "\u00a0\u00e9\u6df1\U0001f642".encode()),
]


@pytest.mark.parametrize("raw,escaped", [c[1:] for c in NAME_BYTES], ids=[c[0] for c in NAME_BYTES])
def test_c1_controls_and_bytes_outside_utf8_are_escaped_in_messages(tool, tmp_path, camera, raw, escaped):
    name = os.fsencode(tmp_path) + b"/in-" + raw + b".png"
    result = subprocess.run([tool, "convert", name, "--intrinsics", camera, "-o", tmp_path / "o.ply"],
                            capture_output=True, timeout=60)
    assert result.returncode == 1
    assert result.stderr == b"depthcloud: " + os.fsencode(tmp_path) + b"/in-" + escaped + b".png: no such file\n"
