"""The pages under test, written by the depthcloud_test_pages program, and one
headless Chromium for the session. Pages and screenshots go to build/page/
(DEPTHCLOUD_PAGE_DIR), where a person can open them."""
import base64
import json
import os
import pathlib
import re
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))


@pytest.fixture(scope="session")
def page_dir():
    folder = pathlib.Path(os.environ.get("DEPTHCLOUD_PAGE_DIR", ROOT / "build" / "page")).resolve()
    program = pathlib.Path(os.environ.get("DEPTHCLOUD_TEST_PAGES", ROOT / "build/release/tests/depthcloud_test_pages"))
    if not program.is_file():
        pytest.skip("the page-writing test program is not built: %s" % program)
    (folder / "screenshots").mkdir(parents=True, exist_ok=True)
    # The bundled sample frame and its camera (data/sample/camera.yml).
    sample = [str(ROOT / "data" / "sample" / "sample.png"), "285", "285", "159.5", "119.5"]
    subprocess.run([str(program), str(folder), *sample], check=True, timeout=120)
    return folder


@pytest.fixture(scope="session")
def browser():
    try:
        import numpy  # noqa: F401
        import PIL  # noqa: F401
        import websocket  # noqa: F401
    except ImportError as missing:
        pytest.skip("the browser tests need %s (scripts/deps/browser.txt)" % missing.name)
    import chromium

    if chromium.CHROMIUM is None:
        pytest.skip("no chromium on PATH (scripts/deps/browser.txt)")
    instance = chromium.Browser()
    yield instance
    instance.close()


def page_data(path):
    """The page's own record of its cloud: meta, points back in the cloud's unit, colours."""
    import numpy as np

    text = pathlib.Path(path).read_text(encoding="utf-8", errors="replace")

    def block(name):
        return re.search(r'id="%s">([^<]*)</script>' % name, text).group(1)

    meta = json.loads(block("dc-meta"))
    q = np.frombuffer(base64.b64decode(block("dc-positions")), dtype="<u2").reshape(-1, 3).astype(np.float64)
    low, high = np.array(meta["low"]), np.array(meta["high"])
    xyz = low + q * (high - low) / 65535
    rgb = np.frombuffer(base64.b64decode(block("dc-colours")), dtype=np.uint8).reshape(-1, 3)
    return meta, xyz, rgb
