"""Clouds to and from Open3D, and a cloud's interactive page.

Open3D's PointCloud holds float64 points and float64 colours in 0..1;
depthcloud's clouds are float32 points and uint8 RGB. A colour c of Open3D
becomes floor(clip(c, 0, 1) * 255 + 0.5), as Open3D rounds when it writes a
PLY, so every uint8 colour survives the round trip to_open3d, from_open3d.

An organized (H, W, 3) cloud marks its invalid pixels (0, 0, 0); both
to_open3d and to_html leave those out, as Open3D's create_from_depth_image
leaves out pixels outside its depth range. An (N, 3) cloud is a list of points
and is taken whole. `valid` says which points to keep instead: pass
valid_mask(depth) once a cloud was aligned, since its invalid points then sit
at the translation.
"""

import html
import os
from typing import Any, Optional, Tuple, Union

import numpy as np

from . import _checks
from ._camera import Camera
from ._cloud import Cloud
from ._extension import core

__all__ = ["to_open3d", "from_open3d", "to_html", "Page"]

_POINTS = "a (H, W, 3) or (N, 3) numpy array of float32"


def _open3d():
    try:
        import open3d
    except ImportError as error:
        raise ImportError("depthcloud: Open3D is not importable (%s); on Debian: apt-get install python3-open3d"
                          % error) from error
    return open3d


def _points(points: Any, contiguous: bool) -> np.ndarray:
    expected = ("a C-contiguous " if contiguous else "a ") + _POINTS[2:]
    _checks._require_ndarray("points", points, expected)
    if points.dtype != np.dtype(np.float32):
        raise TypeError("points must be %s, got dtype %s" % (expected, _checks._dtype_name(points.dtype)))
    if points.ndim not in (2, 3) or points.shape[-1] != 3:
        raise ValueError("points must be %s, got shape %s" % (expected, points.shape))
    if contiguous and not (points.flags.c_contiguous and points.flags.aligned):
        raise ValueError("points must be %s, got a non-contiguous or unaligned array (strides %s); "
                         "np.ascontiguousarray(points) makes one" % (expected, points.strides))
    return points


def _colors(colors: Any, points: np.ndarray, contiguous: bool) -> Optional[np.ndarray]:
    if colors is None:
        return None
    expected = "None or a numpy array of uint8 R, G, B of shape %s" % (points.shape,)
    _checks._require_ndarray("colors", colors, expected)
    if colors.dtype != np.dtype(np.uint8):
        raise TypeError("colors must be %s, got dtype %s" % (expected, _checks._dtype_name(colors.dtype)))
    if colors.shape != points.shape:
        raise ValueError("colors must be %s, got shape %s" % (expected, colors.shape))
    if contiguous and not colors.flags.c_contiguous:
        raise ValueError("colors must be C-contiguous, got strides %s; np.ascontiguousarray(colors) makes one"
                         % (colors.strides,))
    return colors


def _keep(valid: Any, points: np.ndarray) -> Optional[np.ndarray]:
    """The flags of the points to keep, one a point, or None for all of them."""
    if valid is None:
        if points.ndim == 2:
            return None
        return np.any(points != 0, axis=2).reshape(-1)  # NaN != 0: kept here, left out as not finite
    expected = "None or a numpy array of bool of shape %s" % (points.shape[:-1],)
    _checks._require_ndarray("valid", valid, expected)
    if valid.dtype != np.dtype(bool):
        raise TypeError("valid must be %s, got dtype %s" % (expected, _checks._dtype_name(valid.dtype)))
    if valid.shape != points.shape[:-1]:
        raise ValueError("valid must be %s, got shape %s" % (expected, valid.shape))
    return np.ascontiguousarray(valid).reshape(-1)


def to_open3d(points: np.ndarray, colors: Optional[np.ndarray] = None, *,
              valid: Optional[np.ndarray] = None) -> Any:
    """An open3d.geometry.PointCloud of a depthcloud cloud.

    points: (H, W, 3) or (N, 3) float32, of any memory layout. An organized
    (H, W, 3) cloud loses its invalid (0, 0, 0) points; an (N, 3) one keeps every
    point. valid: bool of the points' leading shape, the points to keep instead.
    colors: None or uint8 R, G, B of the points' shape; Open3D gets c / 255.
    Open3D stores float64 and copies whatever it is given into its own vector,
    so the points are converted once into a float64 array and Open3D copies that
    (the colours likewise); the points kept of an organized cloud are gathered
    first. Needs Open3D (Debian: python3-open3d).
    """
    open3d = _open3d()
    points = _points(points, contiguous=False)
    colors = _colors(colors, points, contiguous=False)
    keep = _keep(valid, points)
    flat = points.reshape(-1, 3)
    if keep is not None:
        flat = flat[keep]  # a float32 copy of the points kept, converted below
    cloud = open3d.geometry.PointCloud(open3d.utility.Vector3dVector(flat.astype(np.float64)))
    if colors is not None:
        rgb = colors.reshape(-1, 3)
        if keep is not None:
            rgb = rgb[keep]
        cloud.colors = open3d.utility.Vector3dVector(rgb / 255.0)
    return cloud


def from_open3d(pcd: Any) -> Cloud:
    """The Cloud of an open3d.geometry.PointCloud: (N, 3) float32 points, each
    float64 coordinate rounded to the nearest float32, and, when it has colours,
    (N, 3) uint8 R, G, B = floor(clip(c, 0, 1) * 255 + 0.5). Open3D's arrays are
    read in place and converted once; the Cloud owns new arrays. ValueError for
    a colour that is NaN. Needs Open3D (Debian: python3-open3d)."""
    open3d = _open3d()
    if not isinstance(pcd, open3d.geometry.PointCloud):
        raise TypeError("pcd must be an open3d.geometry.PointCloud, got %s" % _checks._type_name(pcd))
    with np.errstate(over="ignore"):  # past the float32 range is infinity, as a C cast gives
        points = np.asarray(pcd.points).astype(np.float32)
    if not pcd.has_colors():
        return Cloud(points, None)
    colors = np.asarray(pcd.colors)
    if colors.shape != (len(points), 3):
        raise ValueError("pcd has %d colours for %d points" % (len(colors), len(points)))
    if np.isnan(colors).any():
        raise ValueError("pcd has a colour that is NaN, which no uint8 colour stands for")
    return Cloud(points, np.floor(np.clip(colors, 0.0, 1.0) * 255.0 + 0.5).astype(np.uint8))


class Page:
    """A cloud's self-contained interactive page (three.js inlined; no network
    request). A Jupyter notebook shows it inline, in an iframe of its own.

        page = depthcloud.to_html(points, colors, title="scan")
        page.save("scan.html")     # the bytes depthcloud view writes
        page.html                  # the page as text; str(page) too
    """

    __slots__ = ("_bytes",)

    def __init__(self, data: bytes) -> None:
        if not isinstance(data, bytes):
            raise TypeError("a Page is made from the page's bytes, got %s" % _checks._type_name(data))
        self._bytes = data

    @property
    def html(self) -> str:
        """The page as text (it is UTF-8)."""
        return self._bytes.decode("utf-8")

    def __str__(self) -> str:
        return self.html

    def __bytes__(self) -> bytes:
        return self._bytes

    def __len__(self) -> int:
        return len(self._bytes)

    def __repr__(self) -> str:
        return "<depthcloud.Page: %d bytes>" % len(self._bytes)

    def save(self, path: Union[str, "os.PathLike[str]"]) -> None:
        """Writes the page to `path` (replacing a file there)."""
        with open(path, "wb") as out:
            out.write(self._bytes)

    def iframe(self, height: int = 480) -> str:
        """An iframe holding the page in its srcdoc, `height` pixels high: the page
        keeps its own document, styles and scripts inside a notebook's."""
        if isinstance(height, (bool, np.bool_)) or not isinstance(height, int):
            raise TypeError("height must be an int, got %s" % _checks._type_name(height))
        if height <= 0:
            raise ValueError("height must be positive, got %d" % height)
        return ('<iframe srcdoc="%s" style="width: 100%%; height: %dpx; border: 0" sandbox="allow-scripts">'
                '</iframe>' % (html.escape(self.html, quote=True), height))

    def _repr_html_(self) -> str:
        return self.iframe()


def _title(title: Any) -> str:
    if title is None:
        return "cloud"
    if not isinstance(title, str):
        raise TypeError("title must be a str or None, got %s" % _checks._type_name(title))
    try:
        title.encode("utf-8")
    except UnicodeEncodeError as error:
        raise ValueError("title must be text UTF-8 can hold: %s" % error) from None
    return title


def _budget(budget: Any, default: int) -> int:
    if budget is None:
        return default
    if isinstance(budget, (bool, np.bool_)) or not isinstance(budget, (int, np.integer)):
        raise TypeError("budget must be an int or None, got %s" % _checks._type_name(budget))
    if not 1 <= int(budget) <= 2**64 - 1:
        raise ValueError("budget must be at least 1, got %d" % int(budget))
    return int(budget)


def _intrinsics(camera: Any, points: np.ndarray) -> Optional[Tuple[float, float, float, float, int, int]]:
    if camera is None:
        return None
    if not isinstance(camera, Camera):
        raise TypeError("camera must be a depthcloud.Camera or None, got %s" % _checks._type_name(camera))
    width, height = camera.width, camera.height
    if width is None or height is None:
        if points.ndim != 3:
            raise ValueError("camera must have its width and height for (N, 3) points: the page frames the "
                             "camera's image")
        height, width = points.shape[:2]
    return camera.fx, camera.fy, camera.cx, camera.cy, width, height


def to_html(points: np.ndarray, colors: Optional[np.ndarray] = None, *, title: Optional[str] = None,
            budget: Optional[int] = None, valid: Optional[np.ndarray] = None, camera: Optional[Camera] = None,
            unit: str = "") -> Page:
    """The interactive page of a cloud, as `depthcloud view` and --html write it.

    points: C-contiguous (H, W, 3) or (N, 3) float32; points that are not finite
    are left out, and so are an organized cloud's invalid (0, 0, 0) points
    unless `valid` (bool, the points' leading shape) says which to keep.
    colors: None (coloured by depth) or uint8 R, G, B of the points' shape.
    title: the name the page shows (escaped; "cloud" when None).
    budget: at most this many points (default 500,000): more are subsampled
    by a rule of each point's index alone, as the command's pages are.
    camera: a Camera to start the view in (its width and height, else an
    organized cloud's); None frames the view from the cloud.
    unit: the points' unit, for the bounds the page shows ("" says none).
    (N, 3) points with a title, nothing else, give exactly the page `depthcloud
    view` writes of the same points in a cloud file given by that name.
    """
    points = _points(points, contiguous=True)
    colors = _colors(colors, points, contiguous=True)
    keep = _keep(valid, points)
    name = _title(title)
    if not isinstance(unit, str):
        raise TypeError("unit must be a str, got %s" % _checks._type_name(unit))
    budget = _budget(budget, int(core().default_page_points))
    flat_colors = None if colors is None else colors.reshape(-1, 3)
    return Page(core().cloud_page(points.reshape(-1, 3), flat_colors, keep, name, unit, budget,
                                _intrinsics(camera, points)))
