"""Camera.from_file: the command's camera-file reader, checked against the command's clouds and refusals and
against OpenCV's FileStorage."""

import warnings

import numpy as np
import pytest

import depthcloud
from conftest import assert_same_bits, depth_frame
from tool_clouds import BAD_INPUTS, ply_points, real_data, refusal, run, run_ok

cv2 = pytest.importorskip("cv2")

# Intrinsics with every digit a double holds, and a camera whose principal point lies off the frame.
_ODD = (615.1951904296875, 298.44268798828125, 615.19525146484375, 247.51919555664062)
_FAR = (365.123456789012, -12.75, 0.3333333333333333, 1e4)


def _storage_file(folder, name, record, key="camera_matrix", size=None):
    """A camera file as OpenCV's calibration tools write one (cv::FileStorage; format by extension)."""
    fx, cx, fy, cy = record
    path = folder / name
    storage = cv2.FileStorage(str(path), cv2.FILE_STORAGE_WRITE)
    if size is not None:
        storage.write("image_width", size[0])
        storage.write("image_height", size[1])
    storage.write(key, np.array([[fx, 0, cx], [0, fy, cy], [0, 0, 1]], dtype=np.float64))
    storage.write("distortion_coefficients", np.zeros((1, 5)))
    storage.release()
    return path


def _plain_file(folder, name, rows):
    path = folder / name
    path.write_text("\n".join(" ".join(repr(float(v)) for v in row) for row in rows) + "\n")
    return path


# (id, make(folder) -> path, FileStorage form). The real files skip without the shared data.
CAMERA_FILES = [
    ("bad-inputs camera.yml", lambda d: BAD_INPUTS / "camera.yml", True),
    ("bad-inputs camera-640x480.yml", lambda d: BAD_INPUTS / "camera-640x480.yml", True),
    ("OpenCV YAML with size", lambda d: _storage_file(d, "c.yml", _ODD, size=(64, 48)), True),
    ("OpenCV XML, K", lambda d: _storage_file(d, "c.xml", _FAR, key="K", size=(33, 5)), True),
    ("OpenCV JSON, cameraMatrix", lambda d: _storage_file(d, "c.json", _ODD, key="cameraMatrix"), True),
    ("plain 3x3", lambda d: _plain_file(d, "k.txt", [[_FAR[0], 0, _FAR[1]], [0, _FAR[2], _FAR[3]], [0, 0, 1]]),
     False),
    ("plain [K 0; 0 0 0 1]", lambda d: _plain_file(
        d, "k4.txt", [[_ODD[0], 0, _ODD[1], 0], [0, _ODD[2], _ODD[3], 0], [0, 0, 1, 0], [0, 0, 0, 1]]), False),
    ("real time-of-flight IR camera", lambda d: real_data("kinect2-calibration", "calib_ir.yaml"), True),
    ("real colour camera, distortion", lambda d: real_data("kinect2-calibration", "calib_color.yaml"), True),
    ("real plain K", lambda d: real_data("rgbd-sequence", "intrinsics.K.txt"), False),
]
_IDS = [c[0] for c in CAMERA_FILES]


def _read(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)  # distortion coefficients: their own test
        return depthcloud.Camera.from_file(path)


@pytest.mark.parametrize("make", [c[1] for c in CAMERA_FILES], ids=_IDS)
def test_the_cameras_cloud_is_the_commands(tmp_path, make):
    path = make(tmp_path)
    camera = _read(path)  # a pathlib.Path
    size = (camera.height or 30, camera.width or 41)
    depth = depth_frame(*size, seed=size[0] * size[1])
    frame = tmp_path / "frame.png"
    assert cv2.imwrite(str(frame), depth)
    run_ok("convert", frame, "--intrinsics", path, "--invalid", "keep", "-o", tmp_path / "cloud.ply")
    assert_same_bits(ply_points(tmp_path / "cloud.ply"),
                     depthcloud.depth_to_points(depth, camera).reshape(-1, 3), str(path))


_STORAGE = [c for c in CAMERA_FILES if c[2]]


@pytest.mark.parametrize("make", [c[1] for c in _STORAGE], ids=[c[0] for c in _STORAGE])
def test_values_are_those_opencv_filestorage_reads(tmp_path, make):
    path = make(tmp_path)
    camera = _read(str(path))
    storage = cv2.FileStorage(str(path), cv2.FILE_STORAGE_READ)
    key = next(k for k in ("camera_matrix", "K", "cameraMatrix") if not storage.getNode(k).empty())
    assert np.array_equal(camera.K, storage.getNode(key).mat()), key
    for field in ("width", "height"):
        node = storage.getNode("image_" + field)
        assert getattr(camera, field) == (None if node.empty() else int(node.real()))
    storage.release()


def test_distortion_coefficients_warn_as_the_command_does(tmp_path):
    path = real_data("kinect2-calibration", "calib_color.yaml")
    with pytest.warns(UserWarning) as caught:
        depthcloud.Camera.from_file(path)
    _, errors = run("convert", BAD_INPUTS / "good.png", "--intrinsics", path, "-o", "/dev/null/never.ply")
    assert "depthcloud: warning: " + str(caught[0].message) in errors
    assert caught[0].filename == __file__
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # none for a file whose coefficients are all zero
        depthcloud.Camera.from_file(_storage_file(tmp_path, "zero.yml", _ODD))


# Refused camera files: (file in tests/bad-inputs, exception). The message must be the command's.
REFUSED = [
    ("cam-no-matrix.yml", ValueError),
    ("cam-2x3.yml", ValueError),
    ("cam-skew.yml", ValueError),
    ("cam-zero-focal.yml", ValueError),
    ("cam-tiny-focal.yml", ValueError),
    ("cam-nan.yml", ValueError),
    ("cam-bad-size.yml", ValueError),
    ("cam-malformed.yml", ValueError),
    ("cam-unexpected.json", ValueError),
    ("cam-deep.xml", ValueError),
    ("cam-binary.yml", ValueError),
    ("cam-empty.yml", ValueError),
    ("cam-info.txt", ValueError),
    ("cam-plain-4x4.txt", ValueError),
    ("missing.yml", FileNotFoundError),
    ("folder.png", IsADirectoryError),
]


@pytest.mark.parametrize("name, error", REFUSED, ids=[c[0] for c in REFUSED])
def test_refusals_are_the_commands(name, error):
    path = str(BAD_INPUTS / name)
    with pytest.raises(error) as raised:
        depthcloud.Camera.from_file(path)
    status, errors = run("convert", BAD_INPUTS / "good.png", "--intrinsics", path, "-o", "/dev/null/never.ply")
    assert status == 1
    assert str(raised.value) == refusal(errors, path)
    if isinstance(raised.value, OSError):
        assert raised.value.errno is not None


def test_paths_are_str_or_pathlike():
    assert depthcloud.Camera.from_file(str(BAD_INPUTS / "camera.yml")) == depthcloud.Camera.from_file(
        BAD_INPUTS / "camera.yml")
    for bad in (bytes(BAD_INPUTS / "camera.yml"), None, 3):
        with pytest.raises(TypeError, match="path must be a str or os.PathLike"):
            depthcloud.Camera.from_file(bad)
