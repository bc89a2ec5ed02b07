"""Drives tirnhud end to end: the fake tirnApp over a real Unix socket,
tirnhud itself under the X server the test runs in, its log, X window
queries (xwininfo, xprop, xdotool) and screenshots (ImageMagick's import).

Every wait is bounded by a deadline; nothing here sleeps for a fixed time to
decide an outcome.
"""

import ctypes
import json
import os
import queue
import shutil
import subprocess
import tempfile
import threading
import time

from process_support import stop


class Timeout(AssertionError):
    pass


def wait_until(predicate, timeout, what, step=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise Timeout(f"timed out after {timeout}s waiting for {what}")
        time.sleep(step)


class FakeApp:
    """fake-tirnapp with commands on its standard input and its records
    (JSON lines) collected from its standard output."""

    def __init__(self, binary, workdir, token="e2e-token", extra=()):
        self.pipe = os.path.join(workdir, "tirnapp.sock")
        self.token = token
        self.records = []
        self._lock = threading.Lock()
        self.proc = subprocess.Popen(
            [binary, "--pipe", self.pipe, "--token", token, *extra],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.wait_record(lambda r: r.get("event") == "listening", 10, "the fake to listen")

    def _read(self):
        for line in self.proc.stdout:
            line = line.strip()
            if not line:
                continue
            try:
                record = json.loads(line)
            except ValueError:
                record = {"event": "unparsed", "line": line}
            with self._lock:
                self.records.append(record)

    def command(self, **cmd):
        self.proc.stdin.write(json.dumps(cmd) + "\n")
        self.proc.stdin.flush()

    def send(self, frame, conn=None):
        cmd = {"op": "send", "frame": frame}
        if conn is not None:
            cmd["conn"] = conn
        self.command(**cmd)

    def snapshot(self):
        with self._lock:
            return list(self.records)

    def frames(self, t=None):
        out = []
        for r in self.snapshot():
            if r.get("event") == "frame":
                frame = r.get("frame", {})
                if t is None or frame.get("t") == t:
                    out.append(frame)
        return out

    def wait_record(self, predicate, timeout, what, start=0):
        def find():
            records = self.snapshot()
            for index in range(start, len(records)):
                if predicate(records[index]):
                    return (index, records[index])
            return None
        return wait_until(find, timeout, what)

    def wait_frame(self, predicate, timeout, what, start=0):
        return self.wait_record(
            lambda r: r.get("event") == "frame" and predicate(r.get("frame", {})),
            timeout, what, start)

    def close(self):
        stop(self.proc)


class Hud:
    """tirnhud with a log file of its own and a private home for its data."""

    def __init__(self, binary, workdir, args=(), env=None):
        self.workdir = workdir
        self.log_path = os.path.join(workdir, "tirnhud.log")
        self.stderr_path = os.path.join(workdir, "tirnhud.stderr")
        full_env = {k: v for k, v in os.environ.items() if not k.startswith("TIRNHUD_")}
        home = os.path.join(workdir, "home")
        os.makedirs(home, exist_ok=True)
        full_env.update({
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local/share"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_RUNTIME_DIR": self._runtime_dir(workdir),
            "TIRNHUD_LOG": self.log_path,
            # Software rendering: the test X server has no GPU.
            "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
            "LIBGL_ALWAYS_SOFTWARE": "1",
        })
        full_env.pop("WEBVIEW2_USER_DATA_FOLDER", None)
        full_env.update(env or {})
        self.started = time.monotonic()
        self._stderr = open(self.stderr_path, "w")
        self.proc = subprocess.Popen([binary, *args], env=full_env, stdout=subprocess.DEVNULL,
                                     stderr=self._stderr, cwd=workdir)

    @staticmethod
    def _runtime_dir(workdir):
        path = os.path.join(workdir, "runtime")
        os.makedirs(path, mode=0o700, exist_ok=True)
        return path

    def log(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def lines(self):
        return self.log().splitlines()

    def wait_log(self, text, timeout=30, start=0):
        """Waits for a log line containing `text`; answers its index."""
        def find():
            if self.proc.poll() is not None and text not in self.log():
                raise AssertionError(
                    f"tirnhud exited with {self.proc.returncode} before logging {text!r}:\n"
                    + self.tail())
            for index, line in enumerate(self.lines()[start:], start):
                if text in line:
                    return index + 1
            return None
        return wait_until(find, timeout, f"the log line {text!r}") - 1

    def wait_line(self, text, timeout=30):
        """Waits for a log line containing `text`; answers the line."""
        def find():
            for line in self.lines():
                if text in line:
                    return line
            if self.proc.poll() is not None:
                raise AssertionError(f"tirnhud exited with {self.proc.returncode}:\n" + self.tail())
            return None
        return wait_until(find, timeout, f"the log line {text!r}")

    def has_log(self, text):
        return any(text in line for line in self.lines())

    def tail(self, n=40):
        return "\n".join(self.lines()[-n:])

    def wait_exit(self, timeout):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired as e:
            raise Timeout(f"tirnhud still running after {timeout}s:\n{self.tail()}") from e

    def close(self):
        stop(self.proc)
        self._stderr.close()


class ClickRecorder:
    """A plain window over the whole screen (xev) that records the mouse
    buttons pressed on it. Start it before the window that goes above it."""

    def __init__(self, events_path):
        self.path = events_path
        self._out = open(events_path, "w")
        self.proc = subprocess.Popen(
            ["stdbuf", "-oL", "xev", "-name", "tirn-click-recorder", "-geometry",
             "1920x1080+0+0", "-event", "button"],
            stdout=self._out, stderr=subprocess.DEVNULL)
        wid = wait_until(lambda: _search_name("^tirn-click-recorder$"), 10, "the xev window")
        wait_until(lambda: window_info(wid)["viewable"], 10, "the xev window to be mapped")

    def presses(self):
        """Root coordinates of every button press so far, in order."""
        out = []
        with open(self.path, errors="replace") as f:
            for line in f:
                if "ButtonPress event" in line:
                    out.append(None)
                elif out and out[-1] is None and "root:(" in line:
                    x, y = line.split("root:(", 1)[1].split(")", 1)[0].split(",")
                    out[-1] = (int(x), int(y))
        return [p for p in out if p is not None]

    def close(self):
        stop(self.proc)
        self._out.close()


def _search_name(pattern):
    out = subprocess.run(["xdotool", "search", "--name", pattern],
                         capture_output=True, text=True, timeout=30).stdout.split()
    return int(out[0]) if out else None


# --- X queries -------------------------------------------------------------

def run(*cmd, check=True):
    return subprocess.run(cmd, check=check, capture_output=True, text=True, timeout=30).stdout


def hud_window():
    """The X id of the HUD's window: of the windows titled "tirnHUD" (GTK also
    names its hidden client leader so), the largest one."""
    out = subprocess.run(["xdotool", "search", "--name", "^tirnHUD$"],
                         capture_output=True, text=True, timeout=30).stdout.split()
    best, best_area = None, 0
    for wid in (int(w) for w in out):
        try:
            info = window_info(wid)
        except subprocess.CalledProcessError:
            continue
        area = info["width"] * info["height"]
        if area > best_area:
            best, best_area = wid, area
    return best


def window_info(wid):
    """Geometry and map state from xwininfo."""
    text = run("xwininfo", "-id", str(wid))
    info = {}
    for line in text.splitlines():
        line = line.strip()
        if ":" not in line:
            continue
        key, _, value = line.partition(":")
        info[key.strip()] = value.strip()
    return {
        "x": int(info["Absolute upper-left X"]),
        "y": int(info["Absolute upper-left Y"]),
        "width": int(info["Width"]),
        "height": int(info["Height"]),
        "viewable": info.get("Map State") == "IsViewable",
        "override_redirect": info.get("Override Redirect State") == "yes",
    }


def input_shape_is_empty(wid):
    """True when the window's input shape holds no rectangle (click-through)."""
    text = run("xwininfo", "-shape", "-id", str(wid))
    lines = [l.strip() for l in text.splitlines()]
    try:
        start = lines.index("Window input shape extents:")
    except ValueError:
        # xwininfo prints the extents of the input shape only when set.
        return False
    extents = lines[start + 1:start + 3]
    return any("0x0" in l or "Width: 0" in l for l in extents) or not extents


def work_area():
    """(x, y, width, height) of the first _NET_WORKAREA entry."""
    text = run("xprop", "-root", "_NET_WORKAREA")
    numbers = [int(n.strip()) for n in text.split("=", 1)[1].split(",")[:4]]
    return tuple(numbers)


def root_size():
    text = run("xwininfo", "-root")
    width = height = None
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("Width:"):
            width = int(line.split(":")[1])
        if line.startswith("Height:"):
            height = int(line.split(":")[1])
    return width, height


class _CursorImage(ctypes.Structure):
    # XFixesCursorImage (XFixes 2 and later)
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short),
                ("width", ctypes.c_ushort), ("height", ctypes.c_ushort),
                ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                ("cursor_serial", ctypes.c_ulong), ("pixels", ctypes.POINTER(ctypes.c_ulong)),
                ("atom", ctypes.c_ulong), ("name", ctypes.c_char_p)]


def cursor_name():
    """The name of the pointer's cursor as the X server shows it now (a
    themed cursor carries the name it was loaded by, e.g. "pointer" over a
    link or a slider); "" for an unnamed one."""
    x11 = ctypes.CDLL("libX11.so.6")
    xfixes = ctypes.CDLL("libXfixes.so.3")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XFree.argtypes = [ctypes.c_void_p]
    xfixes.XFixesQueryVersion.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                          ctypes.POINTER(ctypes.c_int)]
    xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(_CursorImage)
    xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        raise AssertionError("cannot open the X display")
    try:
        # The server answers with version 1 records unless told we know 2.
        major, minor = ctypes.c_int(6), ctypes.c_int(0)
        xfixes.XFixesQueryVersion(display, ctypes.byref(major), ctypes.byref(minor))
        image = xfixes.XFixesGetCursorImage(display)
        if not image:
            return ""
        name = (image.contents.name or b"").decode("utf-8", "replace")
        x11.XFree(image)
        return name
    finally:
        x11.XCloseDisplay(display)


def screenshot(path):
    subprocess.run(["import", "-window", "root", path], check=True, timeout=60,
                   capture_output=True)
    return path


def pixel(path, x, y):
    """(r, g, b) of one pixel of a screenshot, 8 bits each."""
    out = run("convert", path, "-format", f"%[pixel:p{{{x},{y}}}]", "info:")
    # srgb(r,g,b) or srgba(...) or a colour name
    out = out.strip()
    if out.startswith("srgb"):
        parts = out[out.index("(") + 1:out.index(")")].split(",")
        return tuple(int(float(p.rstrip("%")) * (2.55 if p.endswith("%") else 1)) for p in parts[:3])
    return out


def make_workdir(prefix):
    base = os.environ.get("TIRN_E2E_DIR")
    if base:
        os.makedirs(base, exist_ok=True)
    return tempfile.mkdtemp(prefix=prefix, dir=base)


def keep_artifact(path, name):
    """Copies a screenshot or log to TIRN_E2E_ARTIFACTS (when set) for review."""
    target = os.environ.get("TIRN_E2E_ARTIFACTS")
    if target:
        os.makedirs(target, exist_ok=True)
        shutil.copy(path, os.path.join(target, name))
