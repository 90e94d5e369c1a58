"""Conversions and alignments from several Python threads at once give the single-threaded results."""

import threading

import numpy as np

import depthcloud
from conftest import CAMERAS, TRANSFORMS, camera_of, depth_frame

THREADS = 8
ROUNDS = 20


def test_concurrent_calls_match_sequential_results():
    depth = depth_frame(241, 321, seed=7)  # one frame, read by every thread
    depth.setflags(write=False)
    jobs = [(camera_of(CAMERAS[i % len(CAMERAS)]), TRANSFORMS[i % len(TRANSFORMS)]) for i in range(THREADS)]
    expected = [depthcloud.align(depthcloud.depth_to_points(depth, camera), *transform)
                for camera, transform in jobs]

    start = threading.Barrier(THREADS)
    mismatches = [0] * THREADS
    errors = []

    def work(i):
        try:
            camera, transform = jobs[i]
            out = np.empty_like(expected[i])
            start.wait()
            for _ in range(ROUNDS):
                depthcloud.align(depthcloud.depth_to_points(depth, camera, out=out), *transform)
                if not np.array_equal(out.view(np.uint32), expected[i].view(np.uint32)):
                    mismatches[i] += 1
        except Exception as error:  # reported below, on the main thread
            errors.append(error)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    assert mismatches == [0] * THREADS
