"""Open3D's own way of merging posed depth frames, the peer that the fuse
command's tests and its benchmark compare with: per-frame clouds from
create_from_depth_image (samples outside 200..1500 zeroed first), each moved
by its pose (translation in metres, samples in millimetres), concatenated."""
import numpy as np


def open3d_merged(o3d, frames, fx, cx, fy, cy, width=640, height=480):
    intrinsic = o3d.camera.PinholeCameraIntrinsic(width, height, fx, fy, cx, cy)
    merged = o3d.geometry.PointCloud()
    for f in frames:
        depth = np.asarray(o3d.io.read_image(str(f))).copy()
        depth[(depth < 200) | (depth > 1500)] = 0
        cloud = o3d.geometry.PointCloud.create_from_depth_image(o3d.geometry.Image(depth), intrinsic,
                                                                depth_scale=1.0, depth_trunc=1e9)
        pose = np.loadtxt(str(f).replace(".depth.png", ".pose.txt"))
        pose[:3, 3] *= 1000.0
        merged += cloud.transform(pose)
    return merged
