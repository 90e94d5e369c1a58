"""The command under the limits a container sets, which root meets as well:
allocations that fail (a preloaded shim fails the N-th, for every N of a
run), threads that cannot start (a preloaded shim failing pthread_create,
and an address space too small for another stack). It goes on or stops
cleanly, never aborts, and a fused cloud holds exactly the frames the run
reports merged, or nothing is written."""
import concurrent.futures
import os
import pathlib
import re
import resource
import subprocess

import numpy as np
import pytest

from conftest import run, write_camera, write_colour, write_frame

K = (50.5, 3.7, 49.25, 2.2)
W, H = 9, 7
FRAMES = 4
THREADS_WARNING = re.compile(r"depthcloud: warning: could start only (\d+) of (\d+) threads \([^)]+\); "
                             r"the frames ran on \1")


def native_unsanitized(tool):
    """A preloaded shim or an address-space limit needs the command itself:
    not a wrapper around an emulator, no sanitizer runtime (which must come
    first in the process and reserves terabytes of shadow memory)."""
    with open(tool, "rb") as f:
        if f.read(4) != b"\x7fELF":
            return False
    deps = subprocess.run(["ldd", tool], capture_output=True, text=True).stdout
    return not any(runtime in deps for runtime in ("libasan", "libtsan", "libubsan"))


def shim(tool, name):
    folder = os.environ.get("DEPTHCLOUD_SHIM_DIR")
    if not folder:
        pytest.skip("DEPTHCLOUD_SHIM_DIR is not set (scripts/ci/30-tools.sh points it at build/tools/tests/shims)")
    path = pathlib.Path(folder) / (name + ".so")
    if not path.is_file():
        pytest.skip("%s is not built" % path)
    if not native_unsanitized(tool):
        pytest.skip("a preloaded shim needs the native command without a sanitizer")
    return path


def run_preloaded(tool, library, env, *args, cwd=None):
    return subprocess.run([tool, *map(str, args)], env={**os.environ, "LD_PRELOAD": str(library), **env}, cwd=cwd,
                          capture_output=True, text=True, timeout=120)


@pytest.fixture
def views(tmp_path):
    """Posed frames with colour images (overlapping, so that cubes are shared
    across frames and each frame adds new ones), and their camera file."""
    folder = tmp_path / "views"
    folder.mkdir()
    rng = np.random.default_rng(11)
    frames = []
    for n in range(FRAMES):
        frames.append(write_frame(folder / ("f%02d.depth.png" % n), rng.integers(150, 1600, (H, W)).astype(np.uint16)))
        write_colour(folder / ("f%02d.color.png" % n), rng.integers(0, 256, (H, W, 3)))
        (folder / ("f%02d.pose.txt" % n)).write_text("1 0 0 %d\n0 1 0 %d\n0 0 1 0\n0 0 0 1\n" % (7 * n, -5 * n))
    return frames, write_camera(tmp_path / "camera.yml", *K, W, H)


def leftovers(folder):
    return sorted(p.name for p in pathlib.Path(folder).iterdir() if p.name.startswith("."))


def outputs(folder):
    return {str(p.relative_to(folder)): p.read_bytes() for p in sorted(pathlib.Path(folder).rglob("*")) if p.is_file()}


@pytest.mark.parametrize("name,voxel,colour,threads", [
    ("cubes.ply", 20, True, 1),
    ("points.pcd", 0, False, 1),
    ("cubes.pcd", 20, False, 3),
])
def test_every_failed_allocation_leaves_the_frames_reported_merged_or_nothing(tool, tmp_path, views, name, voxel,
                                                                              colour, threads):
    library = shim(tool, "allocation_shim")
    frames, camera = views
    options = ["--intrinsics", camera, "--threads", threads]
    options += ["--voxel", voxel] if voxel else []
    options += ["--color", frames[0].parent] if colour else []
    report = tmp_path / "allocations"
    counted = run_preloaded(tool, library, {"DEPTHCLOUD_FAIL_ALLOCATION": "0", "DEPTHCLOUD_ALLOCATION_REPORT": report},
                            "fuse", *frames, "-o", tmp_path / name, *options)
    assert counted.returncode == 0, counted.stderr
    total = int(report.read_text().split()[0])

    def fail(n):
        folder = tmp_path / "runs" / str(n)
        folder.mkdir(parents=True)
        result = run_preloaded(tool, library, {"DEPTHCLOUD_FAIL_ALLOCATION": str(n)}, "fuse", *frames, "-o",
                               folder / name, *options)
        cloud = folder / name
        return n, result, cloud.read_bytes() if cloud.exists() else None, leftovers(folder)

    # Several threads do not allocate in the same order every time: a few
    # more than the count give the later allocations their chance too.
    last = total if threads == 1 else total + total // 10
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 1)) as pool:
        runs = list(pool.map(fail, range(1, last + 1)))

    references = {}

    def reference(merged):
        """The bytes a run on those frames alone writes, without the shim."""
        if merged not in references:
            out = tmp_path / ("reference-%d-%s" % (len(references), name))
            result = run(tool, "fuse", *merged, "-o", out, *options)
            assert result.returncode == 0, result.stderr
            references[merged] = out.read_bytes()
        return references[merged]

    partial = 0
    for n, result, cloud, left in runs:
        where = "allocation %d of %d failed: exit %d, stdout %r, stderr %r" % (
            n, total, result.returncode, result.stdout, result.stderr)
        assert result.returncode in (0, 1), where
        assert left == [], where
        lines = result.stderr.splitlines()
        # A frame is left out with a line naming it, its pose or its colour
        # image: views/f01.depth.png, .pose.txt, .color.png.
        merged = tuple(f for f in frames
                       if not any(line.startswith("depthcloud: %s." % str(f)[:-len(".depth.png")]) for line in lines))
        if cloud is None:
            # Nothing written: said so by the exit status and a reason, and no
            # summary line claims a merge.
            assert result.returncode == 1 and lines and result.stdout == "", where
            continue
        assert cloud == reference(merged), where
        assert "%d of %d frames merged" % (len(merged), FRAMES) in result.stdout + result.stderr, where
        if result.returncode == 0:
            assert len(merged) == FRAMES and result.stdout, where
            assert all(THREADS_WARNING.fullmatch(line) for line in lines), where
        partial += 0 < len(merged) < FRAMES
    assert partial > 0, "no run left a frame out and still wrote a cloud: the shim failed nothing in the frames"


@pytest.mark.parametrize("command,extra", [("convert", []), ("fuse", []), ("fuse", ["--voxel", 20])])
@pytest.mark.parametrize("allowed", [0, 1, FRAMES - 2])
def test_threads_that_cannot_start_leave_their_frames_to_the_others(tool, tmp_path, views, command, extra, allowed):
    library = shim(tool, "thread_start_shim")
    frames, camera = views
    out = "clouds" if command == "convert" else "cloud.ply"
    args = [command, *frames, "--intrinsics", camera, "-o", out, *extra]
    (tmp_path / "expected").mkdir()
    (tmp_path / "got").mkdir()
    expected = run(tool, *args, "--threads", 1, cwd=tmp_path / "expected")
    assert expected.returncode == 0, expected.stderr
    result = run_preloaded(tool, library, {"DEPTHCLOUD_THREADS_ALLOWED": str(allowed)}, *args, "--threads", FRAMES,
                           cwd=tmp_path / "got")
    assert result.returncode == 0, result.stderr
    assert result.stderr == ("depthcloud: warning: could start only %d of %d threads (Resource temporarily"
                             " unavailable); the frames ran on %d\n" % (allowed + 1, FRAMES, allowed + 1))
    assert result.stdout == expected.stdout
    assert outputs(tmp_path / "got") == outputs(tmp_path / "expected")


def run_limited(tool, address_space, *args, cwd):
    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))
        # A thread's stack is the stack limit's size: 8 MiB, whatever the
        # caller's shell set.
        hard = resource.getrlimit(resource.RLIMIT_STACK)[1]
        stack = 8 << 20 if hard == resource.RLIM_INFINITY else min(8 << 20, hard)
        resource.setrlimit(resource.RLIMIT_STACK, (stack, hard))

    return subprocess.run([tool, *map(str, args)], preexec_fn=limit, cwd=cwd, capture_output=True, text=True,
                          timeout=120)


@pytest.mark.parametrize("command", ["convert", "fuse"])
def test_an_address_space_without_room_for_more_stacks_runs_on_fewer_threads(tool, tmp_path, views, command):
    if not native_unsanitized(tool):
        pytest.skip("an address-space limit binds the command itself only: not an emulator, not a sanitizer")
    frames, camera = views
    out = "clouds" if command == "convert" else "cloud.ply"
    args = [command, *frames, "--intrinsics", camera, "-o", out]
    expected = tmp_path / "expected"
    expected.mkdir()
    assert run(tool, *args, "--threads", 1, cwd=expected).returncode == 0

    def one_thread_runs(address_space):
        cwd = tmp_path / ("probe-%d" % address_space)
        cwd.mkdir()
        return run_limited(tool, address_space, *args, "--threads", 1, cwd=cwd).returncode == 0

    # The smallest address space the one-thread run needs, to 128 KiB.
    low, high = 16 << 20, 16 << 30
    if not one_thread_runs(high):
        pytest.skip("the command does not run within a 16 GiB address space here")
    while high - low > 128 << 10:
        middle = (low + high) // 2
        low, high = (low, middle) if one_thread_runs(middle) else (middle, high)
    # Less room than one more 8 MiB stack takes.
    got = tmp_path / "got"
    got.mkdir()
    result = run_limited(tool, high + (1 << 20), *args, "--threads", 8, cwd=got)
    assert result.returncode == 0, result.stderr
    warning = THREADS_WARNING.fullmatch(result.stderr.rstrip("\n"))
    assert warning and int(warning.group(1)) < int(warning.group(2)) == FRAMES, result.stderr
    assert outputs(got) == outputs(expected)


@pytest.mark.parametrize("refused,what", [("libopencv_imgproc.so", "image processing"),
                                          ("libopencv_imgcodecs.so", "image codecs")])
@pytest.mark.parametrize("command", ["convert", "fuse"])
def test_a_preview_without_the_opencv_it_opens_fails_with_the_loaders_reason(tool, tmp_path, views, command, refused,
                                                                              what):
    library = shim(tool, "dlopen_refusal_shim")
    frames, camera = views
    inputs = frames[:1] if command == "convert" else frames
    env = {"DEPTHCLOUD_REFUSE_DLOPEN": refused}
    # Depth PNGs in, a cloud out: neither library is needed.
    plain = run_preloaded(tool, library, env, command, *inputs, "--intrinsics", camera, "-o", tmp_path / "plain.ply")
    assert plain.returncode == 0, plain.stderr
    folder = tmp_path / "out"
    folder.mkdir()
    result = run_preloaded(tool, library, env, command, *inputs, "--intrinsics", camera, "-o", folder / "cloud.ply",
                           "--preview", folder / "p.png")
    assert result.returncode == 1
    assert re.fullmatch(r"depthcloud: %s: cannot load OpenCV's %s: %s\.\d+: refused by the test\n" % (
        re.escape(str(folder / "p.png")), what, re.escape(refused)), result.stderr), result.stderr
    assert outputs(folder) == {} and leftovers(folder) == []
