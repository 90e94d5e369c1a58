"""How the command replaces files: the files of one run published all
together or not at all (a rename refused half-way, a signal while they are
published), the mode and owner of the file it replaces, and a symbolic link
at an output's name."""
import errno
import os
import pathlib
import re
import shutil
import signal
import subprocess

import numpy as np
import pytest

from conftest import read_ply, run, write_camera, write_frame

CAMERA = (525.0, 3.5, 525.0, 2.5)
PREVIOUS = {"cloud.ply": b"the previous cloud", "p.png": b"the previous preview"}  # r.png is new


def temporaries(folder):
    return sorted(p.name for p in pathlib.Path(folder).iterdir() if p.name.startswith("."))


def new_file_mode():
    mask = os.umask(0o22)
    os.umask(mask)
    return 0o666 & ~mask


@pytest.fixture
def scene(tmp_path):
    """A frame, its camera, and the argument list writing cloud.ply, p.png and r.png in `folder`."""
    frame = write_frame(tmp_path / "f.png", np.arange(48, dtype=np.uint16).reshape(6, 8) * 30 + 200)
    camera = write_camera(tmp_path / "camera.yml", *CAMERA)

    def args(folder):
        return ["convert", frame, "--intrinsics", camera, "-o", folder / "cloud.ply", "--preview", folder / "p.png",
                "--registered-depth", folder / "r.png", "--quiet"]
    return args


@pytest.fixture
def rename_shim():
    folder = os.environ.get("DEPTHCLOUD_SHIM_DIR")
    if not folder:
        pytest.skip("DEPTHCLOUD_SHIM_DIR is not set (scripts/ci/30-tools.sh points it at the built shims)")
    shim = pathlib.Path(folder) / "rename_failure_shim.so"
    if not shim.is_file():
        pytest.skip("%s is not built (a sanitized build has no shims)" % shim)
    return shim


def fresh_outputs(tool, tmp_path, scene):
    """What the run writes when nothing gets in its way."""
    folder = tmp_path / "fresh"
    folder.mkdir()
    result = run(tool, *scene(folder))
    assert (result.returncode, result.stderr) == (0, "")
    return {name: (folder / name).read_bytes() for name in ("cloud.ply", "p.png", "r.png")}


def write_previous(folder):
    folder.mkdir(exist_ok=True)
    for name, data in PREVIOUS.items():
        (folder / name).write_bytes(data)


def contents(folder):
    return {name: (folder / name).read_bytes() for name in ("cloud.ply", "p.png", "r.png") if (folder / name).exists()}


# What the shim does to the first rename onto a name, and what the run must
# leave: the previous files, or every new one.
SHIM_CASES = [
    pytest.param("p.png:%d" % errno.EBUSY, 1, "p.png: cannot write: Device or resource busy", "previous",
                 id="second-refused"),
    pytest.param("r.png:%d" % errno.EPERM, 1, "r.png: cannot write: Operation not permitted", "previous",
                 id="last-refused"),
    # A filesystem that cannot exchange two names (NFS): the previous cloud is
    # held under a name of its own instead, and put back as well.
    pytest.param("cloud.ply:%d,r.png:%d" % (errno.EINVAL, errno.EBUSY), 1,
                 "r.png: cannot write: Device or resource busy", "previous", id="no-exchange-then-refused"),
    pytest.param("cloud.ply:%d" % errno.EINVAL, 0, "", "new", id="no-exchange"),
    # A signal while the files are published waits until all of them are in
    # place, or all are put back: never one file of each run.
    pytest.param("p.png:%d:%d" % (errno.EBUSY, signal.SIGTERM), -signal.SIGTERM, "", "previous",
                 id="signal-then-refused"),
    pytest.param("p.png:0:%d" % signal.SIGTERM, -signal.SIGTERM, "", "new", id="signal-mid-publication"),
]


@pytest.mark.parametrize("shim_says,status,message,left", SHIM_CASES)
def test_a_run_publishes_all_its_files_or_none(tool, tmp_path, scene, rename_shim, shim_says, status, message, left):
    expected = fresh_outputs(tool, tmp_path, scene) if left == "new" else PREVIOUS
    folder = tmp_path / "out"
    write_previous(folder)
    env = dict(os.environ, LD_PRELOAD=str(rename_shim), DEPTHCLOUD_RENAME_SHIM=shim_says)
    result = subprocess.run([tool, *map(str, scene(folder))], capture_output=True, text=True, env=env, timeout=120)
    assert result.returncode == status, result.stderr
    assert result.stderr == ("depthcloud: %s/%s\n" % (folder, message) if message else "")
    assert contents(folder) == expected
    assert temporaries(folder) == []


def test_a_folder_that_cannot_be_synced_puts_every_file_back(tool, tmp_path, scene, rename_shim):
    folder = tmp_path / "out"
    write_previous(folder)
    env = dict(os.environ, LD_PRELOAD=str(rename_shim), DEPTHCLOUD_FOLDER_SYNC_SHIM=str(errno.EIO))
    result = subprocess.run([tool, *map(str, scene(folder))], capture_output=True, text=True, env=env, timeout=120)
    assert result.returncode == 1
    assert result.stderr == "depthcloud: %s/cloud.ply: cannot write: cannot sync the folder: Input/output error\n" % folder
    assert contents(folder) == PREVIOUS
    assert temporaries(folder) == []


def test_a_bind_mounted_preview_leaves_the_previous_cloud(tool, tmp_path, scene):
    if os.geteuid() != 0:
        pytest.skip("needs root to bind-mount a file")
    folder = tmp_path / "out"
    write_previous(folder)
    (tmp_path / "elsewhere.png").write_bytes(b"mounted")
    if subprocess.run(["mount", "--bind", str(tmp_path / "elsewhere.png"), str(folder / "p.png")],
                      capture_output=True).returncode != 0:
        pytest.skip("cannot bind-mount here")
    try:
        result = run(tool, *scene(folder))
        assert result.returncode == 1
        assert result.stderr == "depthcloud: %s/p.png: cannot write: Device or resource busy\n" % folder
        assert (folder / "cloud.ply").read_bytes() == PREVIOUS["cloud.ply"]
        assert not (folder / "r.png").exists()
        assert temporaries(folder) == []
    finally:
        subprocess.run(["umount", str(folder / "p.png")], check=True)


def test_a_replaced_file_keeps_its_mode(tool, tmp_path, scene):
    folder = tmp_path / "out"
    write_previous(folder)
    modes = {"cloud.ply": 0o600, "p.png": 0o444, "r.png": new_file_mode()}  # r.png is new
    os.chmod(folder / "cloud.ply", modes["cloud.ply"])
    os.chmod(folder / "p.png", modes["p.png"])
    result = run(tool, *scene(folder))
    assert (result.returncode, result.stderr) == (0, "")
    assert {name: (folder / name).stat().st_mode & 0o7777 for name in modes} == modes
    read_ply(folder / "cloud.ply")


def test_a_replaced_file_keeps_its_owner_and_group(tool, tmp_path, scene):
    if os.geteuid() != 0:
        pytest.skip("needs root to give a file to another owner")
    folder = tmp_path / "out"
    write_previous(folder)
    os.chown(folder / "cloud.ply", 12345, 23456)
    os.chmod(folder / "cloud.ply", 0o2640)  # chown clears set-group-ID: given back after it
    result = run(tool, *scene(folder))
    assert (result.returncode, result.stderr) == (0, "")
    st = (folder / "cloud.ply").stat()
    assert (st.st_uid, st.st_gid, st.st_mode & 0o7777) == (12345, 23456, 0o2640)
    read_ply(folder / "cloud.ply")


def test_a_fused_cloud_keeps_its_mode(tool, tmp_path):
    write_frame(tmp_path / "f.png", np.full((6, 8), 700, np.uint16))
    (tmp_path / "f.pose.txt").write_text("1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n")
    camera = write_camera(tmp_path / "camera.yml", *CAMERA)
    out = tmp_path / "fused.ply"
    out.write_bytes(b"previous")
    os.chmod(out, 0o600)
    result = run(tool, "fuse", tmp_path / "f.png", "--intrinsics", camera, "-o", out, "--quiet")
    assert (result.returncode, result.stderr) == (0, "")
    assert out.stat().st_mode & 0o7777 == 0o600
    read_ply(out)


@pytest.mark.parametrize("link_to", ["elsewhere/cloud.ply", "elsewhere/missing.ply"])
def test_a_symbolic_link_at_the_output_is_replaced_not_followed(tool, tmp_path, scene, link_to):
    # Following it would let a link planted in a shared folder aim the write at
    # any file the user may replace, as sed -i and perl -i also avoid.
    folder = tmp_path / "out"
    folder.mkdir()
    (tmp_path / "elsewhere").mkdir()
    (tmp_path / "elsewhere" / "cloud.ply").write_bytes(b"the linked file")
    os.chmod(tmp_path / "elsewhere" / "cloud.ply", 0o600)
    (folder / "cloud.ply").symlink_to(tmp_path / link_to)
    result = run(tool, *scene(folder))
    assert (result.returncode, result.stderr) == (0, "")
    assert not (folder / "cloud.ply").is_symlink()
    assert (folder / "cloud.ply").stat().st_mode & 0o7777 == new_file_mode()
    read_ply(folder / "cloud.ply")
    assert (tmp_path / "elsewhere" / "cloud.ply").read_bytes() == b"the linked file"
    assert sorted(p.name for p in (tmp_path / "elsewhere").iterdir()) == ["cloud.ply"]
    assert temporaries(folder) == []


def synced_folders(trace):
    """The folders fsynced in an strace log, in order, with the line of each and of the last rename."""
    folders, synced, last_rename = {}, [], -1
    for n, line in enumerate(trace.splitlines()):
        line = re.sub(r"^\d+ +", "", line)  # strace -f puts the pid first
        opened = re.match(r'openat\(AT_FDCWD, "([^"]*)", ([^)]*)\) = (\d+)', line)
        if opened:  # a descriptor number reused for a file is no longer the folder's
            folders[opened.group(3)] = opened.group(1) if "O_DIRECTORY" in opened.group(2) else None
        synced_fd = re.match(r"fsync\((\d+)\) += 0", line)
        if synced_fd and folders.get(synced_fd.group(1)):
            synced.append((folders[synced_fd.group(1)], n))
        if re.match(r"rename(at2?)?\(", line) and "= 0" in line:
            last_rename = n
    return synced, last_rename


@pytest.mark.parametrize("frames", [1, 2])
def test_each_folder_is_synced_once_after_its_files_are_renamed(tool, tmp_path, scene, frames):
    """One frame writes its cloud and registered depth in a/ and its preview in b/ (one batch, two
    folders); two frames write two clouds in a/, one batch each."""
    strace = shutil.which("strace")
    if strace is None:
        pytest.skip("strace is not installed")
    a, b = tmp_path / "a", tmp_path / "b"
    a.mkdir()
    b.mkdir()
    args = scene(a)
    if frames == 1:
        args[args.index(a / "p.png")] = b / "p.png"
        expected = [str(a), str(b)]
    else:
        frame = args[1]
        args = ["convert", frame, write_frame(tmp_path / "g.png", np.full((6, 8), 700, np.uint16)),
                "--intrinsics", args[3], "-o", a, "--threads", "1", "--quiet"]
        expected = [str(a), str(a)]
    log = tmp_path / "trace"
    # LeakSanitizer cannot run under a tracer: a sanitized build checks its leaks in the other tests.
    env = dict(os.environ, ASAN_OPTIONS=":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"])))
    result = subprocess.run([strace, "-f", "-o", str(log), "-e", "trace=openat,fsync,rename,renameat,renameat2",
                             tool, *map(str, args)], capture_output=True, text=True, env=env, timeout=120)
    assert (result.returncode, result.stderr) == (0, "")
    synced, last_rename = synced_folders(log.read_text())
    assert [folder for folder, _ in synced] == expected
    if frames == 1:
        assert all(line > last_rename for _, line in synced)
