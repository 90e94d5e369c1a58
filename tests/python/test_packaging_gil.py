"""The compiled part lets go of the GIL while its C++ works, so that other
Python threads run meanwhile.

No clock is read: the switch interval is set so long that a thread keeps the
GIL until it blocks or lets go of it. A second thread makes one call into
depthcloud._core (seen through its profile hook, which marks the time between
entering and leaving the compiled function); the main thread sleeps a little
at a time and looks at the mark. It can only find the mark set if the second
thread let go of the GIL inside the compiled function: if the function kept
it, the mark is cleared again before the main thread runs. That holds on any
number of cores and under any load."""

import sys
import threading
import time

import numpy as np
import pytest

import depthcloud
ATTEMPTS = 5  # a let-go shorter than the main thread's wake-up can be missed; a held GIL never shows


def _core_function(arg):
    return getattr(arg, "__module__", None) in ("depthcloud._core", "_core")


def _main_thread_ran_inside(call, is_target=_core_function):
    """The name of the compiled function (of depthcloud._core unless told) the
    second thread was inside while the main thread ran, or None."""
    state = {"inside": None, "error": None}

    def profile(frame, event, arg):
        if event == "c_call" and is_target(arg):
            state["inside"] = arg.__name__
        elif event in ("c_return", "c_exception") and is_target(arg):
            state["inside"] = None

    def work():
        sys.setprofile(profile)
        try:
            call()
        except BaseException as error:  # reported on the main thread
            state["error"] = error
        finally:
            sys.setprofile(None)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    try:
        worker = threading.Thread(target=work)
        worker.start()
        seen = None
        while worker.is_alive():
            if state["inside"] is not None:
                seen = state["inside"]
                break
            time.sleep(0.0005)
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    if state["error"] is not None:
        raise state["error"]
    return seen


def _public(name):
    function = getattr(depthcloud, name, None)
    if function is None:
        pytest.skip("depthcloud.%s is not in this release" % name)
    return function


def _points(count, seed):
    return np.random.default_rng(seed).uniform(-2000.0, 2000.0, size=(count, 3)).astype(np.float32)


def _voxel_downsample(tmp_path):
    function = _public("voxel_downsample")
    points = _points(4_000_000, seed=1)
    return lambda: function(points, 0.5)


def _write_cloud(tmp_path):
    function = _public("write_cloud")
    points = _points(4_000_000, seed=2)
    return lambda: function(str(tmp_path / "cloud.ply"), points)


def _read_depth(tmp_path):
    function = _public("read_depth")
    image = pytest.importorskip("PIL.Image")
    depth = np.random.default_rng(3).integers(0, 65536, size=(3000, 4000), dtype=np.uint16)
    path = tmp_path / "depth.png"
    image.fromarray(depth).save(path)
    return lambda: function(str(path))


@pytest.mark.parametrize("make_call", [_voxel_downsample, _write_cloud, _read_depth], ids=lambda f: f.__name__[1:])
def test_other_threads_run_while_a_compiled_call_works(tmp_path, make_call):
    call = make_call(tmp_path)
    try:
        call()  # once, so that a stub or a refused input shows here and not in the thread
    except NotImplementedError as error:
        pytest.skip("not implemented in this release: %s" % error)
    for _ in range(ATTEMPTS):
        seen = _main_thread_ran_inside(call)
        if seen is not None:
            return
    pytest.fail("the main thread never ran while the call was inside depthcloud._core: it holds the GIL")


@pytest.mark.parametrize("call, function, lets_go", [
    (lambda: sum(range(20_000_000)), sum, False),  # runs in C from start to end, the GIL held
    (lambda: time.sleep(0.05), time.sleep, True),
], ids=["sum-holds", "sleep-lets-go"])
def test_the_probe_tells_a_held_gil_from_one_let_go(call, function, lets_go):
    """The probe on two of CPython's own functions, one of each kind."""
    seen = [_main_thread_ran_inside(call, lambda arg: arg is function) for _ in range(2)]
    assert seen == ([function.__name__] * 2 if lets_go else [None, None])
