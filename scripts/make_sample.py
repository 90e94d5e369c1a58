#!/usr/bin/env python3
"""Writes the synthetic sample under data/sample/: a 320x240 16-bit PNG depth
frame in millimetres (a tilted wall, a floor, three spheres, holes, a corner
nearer than 200 mm and a part of the wall farther than 1500 mm) and its camera
files in OpenCV FileStorage YAML; and the same scene as a 400x300 colour
camera beside it sees it (sample.color.png, colour-camera.yml; extrinsics.yml
takes the depth camera's points into its frame). Deterministic: run it again and the files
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


# The colour camera, and the colours of the scene's surfaces.
COLOUR_WIDTH, COLOUR_HEIGHT = 400, 300
COLOUR_F, COLOUR_CX, COLOUR_CY = 330.0, 199.5, 149.5
SPHERE_COLOURS = [(205, 45, 40), (45, 170, 70), (50, 95, 215)]


def colour_pose():
    """Rotation rows and translation of p_colour = R p_depth + T: 52 mm to the
    left, turned 4 degrees about the vertical axis."""
    a = math.radians(4.0)
    return [math.cos(a), 0, math.sin(a), 0, 1, 0, -math.sin(a), 0, math.cos(a)], [-52.0, 1.5, 3.0]


def colour_at(r, c, rotation, translation):
    """Ray-casts the colour pixel (r, c) into the depth camera's scene: the
    nearest of wall, floor and spheres, in its own colour and shade."""
    d = ((c - COLOUR_CX) / COLOUR_F, (r - COLOUR_CY) / COLOUR_F, 1.0)
    # The ray in the depth camera's frame: origin -R^T T, direction R^T d.
    col = lambda i: [rotation[3 * k + i] for k in range(3)]  # noqa: E731
    origin = [-sum(col(i)[k] * translation[k] for k in range(3)) for i in range(3)]
    ray = [sum(col(i)[k] * d[k] for k in range(3)) for i in range(3)]
    norm = math.sqrt(sum(v * v for v in ray))
    best, colour = math.inf, (20, 20, 30)
    # The wall z - WALL_SLOPE x = WALL_Z, the floor y = FLOOR_Y.
    for normal, k, kind in (((-WALL_SLOPE, 0.0, 1.0), WALL_Z, "wall"), ((0.0, 1.0, 0.0), FLOOR_Y, "floor")):
        along = sum(n * v for n, v in zip(normal, ray))
        if along == 0:
            continue
        t = (k - sum(n * o for n, o in zip(normal, origin))) / along
        if 0 < t < best:
            p = [o + t * v for o, v in zip(origin, ray)]
            if kind == "wall":
                light = (int(p[0] // 90) + int(p[1] // 90)) % 2
                colour = (215, 190, 150) if light else (160, 125, 90)
            else:
                light = (int(p[0] // 200) + int(p[2] // 200)) % 2
                colour = (150, 150, 155) if light else (95, 95, 100)
            best = t
    for (sx, sy, sz, radius), base in zip(SPHERES, SPHERE_COLOURS):
        oc = [o - s for o, s in zip(origin, (sx, sy, sz))]
        a = sum(v * v for v in ray)
        b = sum(v * w for v, w in zip(ray, oc))
        disc = b * b - a * (sum(v * v for v in oc) - radius * radius)
        if disc < 0:
            continue
        t = (-b - math.sqrt(disc)) / a
        if 0 < t < best:
            p = [o + t * v for o, v in zip(origin, ray)]
            normal = [(p[0] - sx) / radius, (p[1] - sy) / radius, (p[2] - sz) / radius]
            shade = 0.35 + 0.65 * abs(sum(n * v for n, v in zip(normal, ray))) / norm
            colour = tuple(int(round(ch * shade)) for ch in base)
            best = t
    return colour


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
    # The second camera, the colour camera: 52 mm to the left, turned 4 degrees about the vertical axis.
    rotation, translation = colour_pose()
    with open(os.path.join(out, "extrinsics.yml"), "w") as f:
        f.write("%YAML:1.0\n---\n")
        f.write(matrix("R", 3, 3, rotation))
        f.write(matrix("T", 3, 1, translation))
    with open(os.path.join(out, "colour-camera.yml"), "w") as f:
        f.write("%YAML:1.0\n---\n")
        f.write("image_width: %d\nimage_height: %d\n" % (COLOUR_WIDTH, COLOUR_HEIGHT))
        f.write(matrix("camera_matrix", 3, 3, [COLOUR_F, 0, COLOUR_CX, 0, COLOUR_F, COLOUR_CY, 0, 0, 1]))
    pixels = bytes(v for r in range(COLOUR_HEIGHT) for c in range(COLOUR_WIDTH)
                   for v in colour_at(r, c, rotation, translation))
    with open(os.path.join(out, "sample.color.png"), "wb") as f:
        f.write(depth_images.png(COLOUR_WIDTH, COLOUR_HEIGHT, pixels, bit_depth=8, colour_type=2))
    valid = sum(1 for d in samples if 200 <= d <= 1500)
    print("sample: %dx%d, %.1f%% of pixels in 200..1500 mm" % (WIDTH, HEIGHT, 100.0 * valid / len(samples)))


if __name__ == "__main__":
    main()
