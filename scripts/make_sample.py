#!/usr/bin/env python3
"""Writes the synthetic sample under data/sample/: a 320x240 16-bit PNG depth
frame in millimetres (a tilted wall, a floor, three spheres, holes, a corner
nearer than 200 mm and a part of the wall farther than 1500 mm) and its camera
files in OpenCV FileStorage YAML. Deterministic: run it again and the files
come out byte for byte the same."""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import depth_images  # noqa: E402

WIDTH, HEIGHT = 320, 240
FX = FY = 285.0
CX, CY = 159.5, 119.5

WALL_Z, WALL_SLOPE = 1380.0, 0.35   # z = WALL_Z + WALL_SLOPE * x: farther than 1500 on the right
FLOOR_Y = 420.0                     # y grows downwards
SPHERES = [(-220.0, 120.0, 900.0, 180.0), (230.0, 60.0, 1150.0, 220.0), (40.0, -150.0, 650.0, 110.0)]


def lcg(seed):
    state = seed
    while True:
        state = (state * 6364136223846793005 + 1442695040888963407) % (1 << 64)
        yield state >> 33


def sphere_hit(u, v, sphere):
    """Depth z of the nearest hit of the ray (u, v, 1) on the sphere, and the
    cosine between the ray and the surface normal there."""
    sx, sy, sz, radius = sphere
    a = u * u + v * v + 1.0
    b = u * sx + v * sy + sz
    disc = b * b - a * (sx * sx + sy * sy + sz * sz - radius * radius)
    if disc < 0:
        return None
    t = (b - math.sqrt(disc)) / a
    n = ((t * u - sx) / radius, (t * v - sy) / radius, (t - sz) / radius)
    return t, abs(n[0] * u + n[1] * v + n[2]) / math.sqrt(a)


def depth_at(r, c, noise):
    u, v = (c - CX) / FX, (r - CY) / FY
    if c < 48 and r < 40:
        return 120 + (c + r) % 70                     # something right before the lens
    if 118 <= c < 150 and 18 <= r < 44:
        return 0                                      # a hole: no return from the wall
    z = WALL_Z / (1.0 - WALL_SLOPE * u)
    if v > 0:
        z = min(z, FLOOR_Y / v)
    for sphere in SPHERES:
        hit = sphere_hit(u, v, sphere)
        if hit and hit[0] < z:
            z = hit[0]
            if hit[1] < 0.2:
                return 0                              # grazing rays come back empty
    if next(noise) % 100 < 3:
        return 0                                      # scattered dropouts
    return min(65535, int(round(z + (next(noise) % 3) - 1)))


def matrix(name, rows, cols, values):
    text = ", ".join(repr(float(x)) if x != int(x) else "%d." % x for x in values)
    return "%s: !!opencv-matrix\n   rows: %d\n   cols: %d\n   dt: d\n   data: [ %s ]\n" % (name, rows, cols, text)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "data", "sample")
    os.makedirs(out, exist_ok=True)
    noise = lcg(20261222)
    samples = [depth_at(r, c, noise) for r in range(HEIGHT) for c in range(WIDTH)]
    with open(os.path.join(out, "sample.png"), "wb") as f:
        f.write(depth_images.png16(WIDTH, HEIGHT, samples))
    with open(os.path.join(out, "camera.yml"), "w") as f:
        f.write("%YAML:1.0\n---\n")
        f.write("image_width: %d\nimage_height: %d\n" % (WIDTH, HEIGHT))
        f.write(matrix("camera_matrix", 3, 3, [FX, 0, CX, 0, FY, CY, 0, 0, 1]))
        f.write(matrix("distortion_coefficients", 1, 5, [0, 0, 0, 0, 0]))
    # The second camera: 52 mm to the left, turned 4 degrees about the vertical axis.
    a = math.radians(4.0)
    rotation = [math.cos(a), 0, math.sin(a), 0, 1, 0, -math.sin(a), 0, math.cos(a)]
    with open(os.path.join(out, "extrinsics.yml"), "w") as f:
        f.write("%YAML:1.0\n---\n")
        f.write(matrix("R", 3, 3, rotation))
        f.write(matrix("T", 3, 1, [-52.0, 1.5, 3.0]))
    valid = sum(1 for d in samples if 200 <= d <= 1500)
    print("sample: %dx%d, %.1f%% of pixels in 200..1500 mm" % (WIDTH, HEIGHT, 100.0 * valid / len(samples)))


if __name__ == "__main__":
    main()
