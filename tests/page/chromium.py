"""A small client of headless Chromium's DevTools protocol: one browser with
its own profile, one page in it, commands answered in order and every event
kept for the test to read."""
import base64
import io
import json
import os
import pathlib
import shutil
import subprocess
import tempfile
import time

import websocket

CHROMIUM = shutil.which("chromium")


class Page:
    def __init__(self, browser, session):
        self.browser = browser
        self.session = session
        self.events = []

    def send(self, method, **params):
        return self.browser.send(method, params, self.session)

    def evaluate(self, expression):
        reply = self.send("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in reply:
            raise AssertionError("%s: %s" % (expression, reply["exceptionDetails"]))
        return reply["result"].get("value")

    def wait_for(self, expression, seconds=30):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.evaluate(expression):
                return
            time.sleep(0.05)
        raise AssertionError("timed out waiting for " + expression)

    def named(self, method):
        return [e["params"] for e in self.events if e["method"] == method]

    def settle(self):
        """Until a drawn frame has reached the screen."""
        self.evaluate("new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))")

    def screenshot(self, path=None, controls=False):
        """The page as an (H, W, 3) array of bytes, the controls hidden unless asked; saved as PNG at path."""
        import numpy as np
        from PIL import Image

        self.evaluate("document.getElementById('dc-ui').hidden = %s" % ("false" if controls else "true"))
        self.settle()
        data = base64.b64decode(self.send("Page.captureScreenshot", format="png")["data"])
        self.evaluate("document.getElementById('dc-ui').hidden = false")
        if path is not None:
            pathlib.Path(path).write_bytes(data)
        return np.asarray(Image.open(io.BytesIO(data)).convert("RGB"))

    def mouse_drag(self, x0, y0, x1, y1, steps=8):
        self.send("Input.dispatchMouseEvent", type="mousePressed", x=x0, y=y0, button="left", buttons=1, clickCount=1)
        for i in range(1, steps + 1):
            x, y = x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps
            self.send("Input.dispatchMouseEvent", type="mouseMoved", x=x, y=y, button="left", buttons=1)
        self.send("Input.dispatchMouseEvent", type="mouseReleased", x=x1, y=y1, button="left", buttons=0, clickCount=1)

    def touch_drag(self, x0, y0, x1, y1, steps=8):
        self.send("Input.dispatchTouchEvent", type="touchStart", touchPoints=[{"x": x0, "y": y0}])
        for i in range(1, steps + 1):
            x, y = x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps
            self.send("Input.dispatchTouchEvent", type="touchMove", touchPoints=[{"x": x, "y": y}])
        self.send("Input.dispatchTouchEvent", type="touchEnd", touchPoints=[])

    def click(self, element_id):
        """A real mouse click at the middle of the element."""
        x, y = self.evaluate(
            "(() => { const r = document.getElementById(%s).getBoundingClientRect();"
            " return [r.x + r.width / 2, r.y + r.height / 2]; })()" % json.dumps(element_id))
        for kind in ("mousePressed", "mouseReleased"):
            self.send("Input.dispatchMouseEvent", type=kind, x=x, y=y, button="left", clickCount=1)


class Browser:
    """Headless Chromium with SwiftShader (software WebGL), its network offline."""

    def __init__(self, width=800, height=600):
        self.width, self.height = width, height
        self.profile = tempfile.mkdtemp(prefix="depthcloud-chromium-")
        args = [CHROMIUM, "--headless=new", "--remote-debugging-port=0", "--user-data-dir=" + self.profile,
                "--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--no-first-run",
                "--no-default-browser-check", "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--disable-extensions", "--window-size=%d,%d" % (width, height), "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")  # Chromium refuses to run its sandbox as root
        self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        self.socket = websocket.create_connection(self._endpoint(), timeout=120, suppress_origin=True)
        self.next_id = 0
        self.pages = {}

    def _endpoint(self):
        active = pathlib.Path(self.profile) / "DevToolsActivePort"
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if active.is_file():
                lines = active.read_text().split("\n")
                if len(lines) >= 2 and lines[1]:
                    return "ws://127.0.0.1:%s%s" % (lines[0], lines[1])
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        self.close()
        raise RuntimeError("chromium did not start its DevTools endpoint")

    def send(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        self.socket.send(json.dumps(message))
        while True:
            reply = json.loads(self.socket.recv())
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise AssertionError("%s: %s" % (method, reply["error"]))
                return reply.get("result", {})
            page = self.pages.get(reply.get("sessionId"))
            if page is not None and "method" in reply:
                page.events.append(reply)
                if reply["method"] == "Page.javascriptDialogOpening":
                    # Answered from here: an open dialog would stall the page.
                    self.socket.send(json.dumps({"id": 0, "method": "Page.handleJavaScriptDialog",
                                                 "params": {"accept": False}, "sessionId": page.session}))

    def open(self, url):
        """A new page, offline and watched, then `url` loaded and drawn."""
        target = self.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        page = Page(self, session)
        self.pages[session] = page
        for domain in ("Page", "Runtime", "Log", "Network"):
            page.send(domain + ".enable")
        page.send("Network.emulateNetworkConditions", offline=True, latency=0, downloadThroughput=0,
                  uploadThroughput=0)
        page.send("Emulation.setDeviceMetricsOverride", width=self.width, height=self.height, deviceScaleFactor=1,
                  mobile=False)
        page.send("Page.navigate", url=url)
        page.wait_for("document.readyState === 'complete' && !!window.depthcloudViewer"
                      " && window.depthcloudViewer.frames() > 0")
        page.settle()
        return page

    def close(self):
        try:
            if getattr(self, "socket", None):
                self.socket.close()
        finally:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
            shutil.rmtree(self.profile, ignore_errors=True)
