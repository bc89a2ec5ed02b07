"""End-to-end tests of tirnhud: the real executable with its real webview and
page, under Xvfb with openbox and xcompmgr (tests/tools/with-xvfb.sh --wm
--compositor), wired to the fake tirnApp over a real socket.

  hud_e2e.py --tirnhud PATH --fake PATH [unittest arguments, e.g. a test name]
"""

import argparse
import json
import os
import struct
import subprocess
import sys
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hud_harness as h  # noqa: E402
import suite_runner  # noqa: E402

BINARIES = {}
START_TIMEOUT = 60  # a cold webview on a busy machine


def png(width, height, rgb):
    """A small solid-colour PNG, written by hand (no imaging library)."""
    raw = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def session_frames(cache_root, session_id="s1"):
    """A voice session with two members, one speaking, and two chat messages,
    one of them with an image from the session cache."""
    avatar = os.path.join(cache_root, "avatar-ada.png")
    picture = os.path.join(cache_root, "attachment-1.png")
    with open(avatar, "wb") as f:
        f.write(png(64, 64, (220, 60, 60)))
    with open(picture, "wb") as f:
        f.write(png(160, 90, (40, 160, 220)))
    ada = {"id": "u1", "name": "Ada", "avatar": avatar, "borderColor": "#ff8800"}
    bob = {"id": "u2", "name": "Bob", "avatar": None}
    now = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
    return [
        {"t": "settings", "settings": {"hotkey": "Shift+Backquote",
                                       "voice": {"pinned": True}, "text": {"mode": "always"}}},
        {"t": "session.start", "session": {"id": session_id, "cacheRoot": cache_root,
                                           "serverName": "Tirn", "channelName": "lobby"}},
        {"t": "roster", "sessionId": session_id, "entries": [{"user": ada}, {"user": bob}]},
        {"t": "speaking", "sessionId": session_id, "users": ["u1"]},
        {"t": "history", "sessionId": session_id, "messages": []},
        {"t": "message.new", "sessionId": session_id, "message": {
            "id": "m1", "channelId": "c1", "content": "hello from the fake tirnApp",
            "createdAt": now, "author": ada}},
        {"t": "message.new", "sessionId": session_id, "message": {
            "id": "m2", "channelId": "c1", "content": "a picture", "createdAt": now,
            "author": bob, "attachments": [{"index": 0, "kind": "image",
                                            "filename": "attachment-1.png", "local": picture}]}},
    ]


class HudCase(unittest.TestCase):
    def setUp(self):
        self.workdir = h.make_workdir(f"hud-e2e-{self._testMethodName}-")
        self.fake = None
        self.hud = None

    def tearDown(self):
        for item in (self.hud, self.fake):
            if item is not None:
                item.close()
        if self.hud is not None:
            print(f"--- tirnhud log ({self._testMethodName})\n{self.hud.tail(80)}")
            with open(self.hud.stderr_path, errors="replace") as f:
                errors = [l for l in f.read().splitlines() if "[tirnhud]" not in l]
            if errors:
                print("--- other stderr\n" + "\n".join(errors[-30:]))

    def start_fake(self, extra=()):
        self.fake = h.FakeApp(BINARIES["fake"], self.workdir, extra=extra)
        return self.fake

    def start_hud(self, args=(), spawn=True, env=None):
        full_env = dict(env or {})
        if spawn:
            full_env.update({"TIRNHUD_MODE": "spawn", "TIRNHUD_PIPE": self.fake.pipe,
                             "TIRNHUD_TOKEN": self.fake.token, "TIRNHUD_PROTOCOL": "1"})
        self.hud = h.Hud(BINARIES["tirnhud"], self.workdir, args, full_env)
        return self.hud

    def cache_dir(self):
        path = os.path.join(self.workdir, "session-cache")
        os.makedirs(path, exist_ok=True)
        return path

    def shot(self, name):
        path = h.screenshot(os.path.join(self.workdir, name))
        h.keep_artifact(path, name)
        return path


class SpawnMode(HudCase):
    def test_frames_reach_the_page_and_the_page_answers_through_the_host(self):
        fake = self.start_fake()
        hud = self.start_hud(["--stage"])
        # The handshake: auth with our token, then ready after the hello.
        fake.wait_frame(lambda f: f.get("t") == "auth", START_TIMEOUT, "auth")
        fake.wait_frame(lambda f: f.get("t") == "ready", START_TIMEOUT, "ready")
        hud.wait_log("IPC connected to", START_TIMEOUT)
        # A connected host reports its state at once: nothing shown yet.
        _, first = fake.wait_frame(lambda f: f.get("t") == "state", START_TIMEOUT, "first state")
        self.assertEqual(first["frame"]["panel"], "closed")
        self.assertFalse(first["frame"]["visible"])
        self.assertIsNone(first["frame"]["attached"])
        self.assertIn("webview2", first["frame"])
        # The page started its intake: it subscribed and read the backlog.
        hud.wait_log("page read the backlog", START_TIMEOUT)

        mark = len(fake.snapshot())
        for frame in session_frames(self.cache_dir()):
            fake.send(frame)
        # The page got them and tells the host it has something to show...
        hud.wait_log("content gate: webview reports content=true", START_TIMEOUT)
        hud.wait_log("content gate: showing", START_TIMEOUT)
        # ...and the window that followed is reported to tirnApp.
        _, shown = fake.wait_frame(lambda f: f.get("t") == "state" and f.get("visible"),
                                   START_TIMEOUT, "a state frame with visible true", mark)
        self.assertEqual(shown["frame"]["panel"], "closed")
        # No image the page asked for was refused by the cache scheme.
        self.assertFalse(hud.has_log("hudcache: refused"), hud.tail())

        # A session end is released back to tirnApp.
        fake.send({"t": "session.end", "sessionId": "s1"})
        _, released = fake.wait_frame(lambda f: f.get("t") == "session.released",
                                      START_TIMEOUT, "session.released", mark)
        self.assertEqual(released["frame"]["sessionId"], "s1")

        # tirnApp's shutdown command ends the process with 0.
        fake.send({"t": "cmd", "cmd": "shutdown"})
        self.assertEqual(hud.wait_exit(30), 0)
        hud.wait_log("IPC client finished — exiting", 5)

    def test_server_panel_commands_are_reported_back(self):
        fake = self.start_fake()
        hud = self.start_hud(["--stage"])
        fake.wait_frame(lambda f: f.get("t") == "ready", START_TIMEOUT, "ready")
        hud.wait_log("page read the backlog", START_TIMEOUT)
        fake.send({"t": "cmd", "cmd": "panel.open"})
        index, opened = fake.wait_frame(
            lambda f: f.get("t") == "state" and f.get("panel") == "open", START_TIMEOUT,
            "a state frame with the panel open")
        self.assertTrue(opened["frame"]["visible"])
        fake.send({"t": "cmd", "cmd": "panel.close"})
        fake.wait_frame(lambda f: f.get("t") == "state" and f.get("panel") == "closed",
                        START_TIMEOUT, "a state frame with the panel closed", index + 1)
        fake.send({"t": "cmd", "cmd": "shutdown"})
        self.assertEqual(hud.wait_exit(30), 0)

    def test_missing_token_runs_standalone(self):
        hud = self.start_hud(["--bench"], spawn=False,
                             env={"TIRNHUD_PIPE": os.path.join(self.workdir, "none.sock")})
        hud.wait_log("no IPC connection: missing environment variable TIRNHUD_TOKEN",
                     START_TIMEOUT)
        hud.wait_log("bench mode: window is visible", START_TIMEOUT)
        self.assertIsNone(hud.proc.poll())


class AttachMode(HudCase):
    def write_attach(self, protocol=1):
        path = os.path.join(self.workdir, "dev-attach.json")
        with open(path, "w") as f:
            json.dump({"protocol": protocol, "pipe": self.fake.pipe, "token": self.fake.token}, f)
        return path

    def test_shutdown_only_disconnects_and_the_host_reconnects(self):
        fake = self.start_fake()
        hud = self.start_hud(["--attach", self.write_attach()], spawn=False)
        fake.wait_frame(lambda f: f.get("t") == "ready", START_TIMEOUT, "ready")
        mark = len(fake.snapshot())
        fake.send({"t": "cmd", "cmd": "shutdown"})
        # Attach-file mode: the connection ends, a new one is made.
        fake.wait_frame(lambda f: f.get("t") == "auth", 30, "a second auth", mark)
        fake.wait_frame(lambda f: f.get("t") == "ready", 30, "a second ready", mark)
        hud.wait_log("IPC disconnected: server asked us to shut down", 10)
        self.assertIsNone(hud.proc.poll())

    def test_waits_for_the_attach_file_then_connects(self):
        fake = self.start_fake()
        path = os.path.join(self.workdir, "later.json")
        hud = self.start_hud(["--attach", path], spawn=False)
        hud.wait_log(f"waiting for the attach file ({path})", START_TIMEOUT)
        with open(path + ".tmp", "w") as f:
            json.dump({"protocol": 1, "pipe": fake.pipe, "token": fake.token}, f)
        os.rename(path + ".tmp", path)
        fake.wait_frame(lambda f: f.get("t") == "ready", 30, "ready after the file appeared")
        self.assertIsNone(hud.proc.poll())

    def test_a_protocol_mismatch_ends_the_process(self):
        fake = self.start_fake(extra=["--hello-protocol", "2"])
        hud = self.start_hud(["--attach", self.write_attach()], spawn=False)
        _, error = fake.wait_frame(lambda f: f.get("t") == "error", START_TIMEOUT,
                                   "the protocol-mismatch error frame")
        self.assertEqual(error["frame"]["code"], "protocol_mismatch")
        self.assertEqual(hud.wait_exit(30), 0)
        hud.wait_log("IPC stopped: protocol mismatch: server 2, client 1", 5)
        self.assertFalse(fake.frames("ready"))


class BenchMode(HudCase):
    def test_bench_window_is_visible_interactive_and_centred(self):
        hud = self.start_hud(["--bench"], spawn=False)
        hud.wait_log("bench mode: window is visible, interactive and takes focus", START_TIMEOUT)
        hud.wait_log("overlay installed (bench=true", START_TIMEOUT)
        wid = h.wait_until(h.hud_window, 30, "the tirnHUD window")
        info = h.window_info(wid)
        self.assertTrue(info["viewable"])
        self.assertEqual((info["width"], info["height"]), (960, 640))
        wx, wy, ww, wh = h.work_area()
        self.assertEqual(info["x"], wx + (ww - 960) // 2)
        self.assertEqual(info["y"], wy + (wh - 640) // 2)
        self.assertIn("clickThrough=false", [l for l in hud.lines() if "transition show:" in l][-1])
        # The page is up once it has read the backlog; wait for its first
        # drawing before the picture.
        hud.wait_log("page loaded", START_TIMEOUT)
        hud.wait_log("page read the backlog", START_TIMEOUT)
        h.wait_until(lambda: h.pixel(self.shot("bench.png"), info["x"] + 20, info["y"] + 20)
                     != h.pixel(self.shot("bench.png"), 5, 5), 30, "the page to draw")


class BenchControls(HudCase):
    """The bench page's buttons, pressed with the keyboard in the real webview.
    Tab walks the buttons in page order: the delays 4s, 10s, 20s, 30s, then
    show, hide, the click-through probe, focus, restore foreground, quit."""

    TABS_FROM_4S = {"hide": 5, "probe": 6}

    def start_bench(self):
        hud = self.start_hud(["--bench"], spawn=False)
        # The first refresh has landed once the viewport settled.
        hud.wait_log("viewport (settled)", START_TIMEOUT)
        wid = h.wait_until(h.hud_window, 30, "the tirnHUD window")
        h.wait_until(lambda: h.window_info(wid)["viewable"], 30, "the bench to be mapped")
        return hud, wid

    def press_with_4s(self, hud, button):
        """Chooses the 4 s delay, then presses `button`; answers the log mark."""
        h.run("xdotool", "key", "Tab", "Return")
        mark = len(hud.lines())
        h.run("xdotool", "key", *["Tab"] * self.TABS_FROM_4S[button], "Return")
        return mark

    def test_hide_comes_back_by_itself_after_the_chosen_delay(self):
        hud, wid = self.start_bench()
        mark = self.press_with_4s(hud, "hide")
        hud.wait_log("action hide", 10, mark)
        hud.wait_log("bench auto-show scheduled in 4000ms", 10, mark)
        h.wait_until(lambda: not h.window_info(wid)["viewable"], 10, "the bench to hide")
        # Nobody touches it: it is shown again after the 4 s.
        hud.wait_log("bench auto-show fired after", 30, mark)
        h.wait_until(lambda: h.window_info(wid)["viewable"], 10, "the bench to come back")
        self.assertIn("clickThrough=false", [l for l in hud.lines() if "transition show:" in l][-1])
        self.shot("bench-after-hide.png")

    def test_click_through_probe_lets_clicks_through_for_the_delay(self):
        # A window below the bench that reports the clicks it gets.
        events = os.path.join(self.workdir, "below.events")
        below = h.ClickRecorder(events)
        self.addCleanup(below.close)
        hud, wid = self.start_bench()
        info = h.window_info(wid)
        # On the first panel's note: no button there.
        inside = (info["x"] + 120, info["y"] + 48)
        outside = (info["x"] + info["width"] + 100, info["y"] + 100)
        mark = self.press_with_4s(hud, "probe")
        hud.wait_log("action click-through probe 4000ms", 10, mark)
        hud.wait_log("click-through probe restore scheduled in 4000ms", 10, mark)
        # During the probe a click on the bench reaches the window below.
        h.run("xdotool", "mousemove", str(inside[0]), str(inside[1]), "click", "1")
        self.assertFalse(hud.has_log("click-through probe restore fired"),
                         "the probe ended before the click was made")
        h.wait_until(lambda: below.presses() == [inside], 10, "the click to fall through")
        # After 4 s the bench takes its clicks again: of the next two clicks,
        # one on the bench and one beside it, the window below gets only the
        # second (X delivers them in order).
        hud.wait_log("click-through probe restore fired after", 30, mark)
        h.run("xdotool", "mousemove", str(inside[0]), str(inside[1]), "click", "1")
        h.run("xdotool", "mousemove", str(outside[0]), str(outside[1]), "click", "1")
        h.wait_until(lambda: len(below.presses()) >= 2, 10, "the click beside the bench")
        self.assertEqual(below.presses(), [inside, outside])

    def test_the_bench_draws_its_chinese_labels(self):
        hud, wid = self.start_bench()
        info = h.window_info(wid)
        path = self.shot("bench-labels.png")
        # Crop the bench for review; the test itself checks that text was
        # drawn in the title area of the first panel (not a blank panel).
        crop = os.path.join(self.workdir, "bench-window.png")
        h.run("convert", path, "-crop", f"{info['width']}x{info['height']}+{info['x']}+{info['y']}",
              "+repage", crop)
        h.keep_artifact(crop, "bench-window.png")
        colours = h.run("convert", crop, "-crop", "200x24+16+16", "+repage", "-format", "%k",
                        "info:")
        self.assertGreater(int(colours.strip()), 8, "no text in the first panel's title")


class StageMode(HudCase):
    def test_stage_covers_the_work_area_and_shows_the_hud(self):
        fake = self.start_fake()
        hud = self.start_hud(["--stage"])
        hud.wait_log("stage mode: showing the real HUD over a fake game backdrop", START_TIMEOUT)
        fake.wait_frame(lambda f: f.get("t") == "ready", START_TIMEOUT, "ready")
        for frame in session_frames(self.cache_dir()):
            fake.send(frame)
        hud.wait_log("content gate: showing", START_TIMEOUT)
        wid = h.wait_until(h.hud_window, 30, "the tirnHUD window")
        info = h.wait_until(lambda: (lambda i: i if i["viewable"] else None)(h.window_info(wid)),
                            30, "the window to be mapped")
        self.assertEqual((info["x"], info["y"], info["width"], info["height"]), h.work_area())
        # Shown by the content gate, still letting the mouse through.
        shown = [l for l in hud.lines() if "transition show:" in l]
        self.assertTrue(shown and "clickThrough=true" in shown[-1], hud.tail())
        hud.wait_log("page read the backlog", START_TIMEOUT)
        # The webview shows a flat grey until the page's first frame: the
        # picture waits for the scene (a gradient of many colours) to be drawn.
        path = os.path.join(self.workdir, "stage.png")
        h.wait_until(lambda: int(h.run("convert", h.screenshot(path), "-format", "%k", "info:")) > 256,
                     60, "the stage scene to be drawn", step=0.5)
        h.keep_artifact(path, "stage.png")
        self.assertFalse(hud.has_log("hudcache: refused"), hud.tail())

    def test_an_avatar_burst_after_a_reload_draws_every_avatar(self):
        """200 members with pictures, all shown (pinned), then a page reload:
        the page asks for every picture at once, far more than the image
        cache reads or queues at a time. Every picture that exists must end
        up drawn; stage mode logs each load and failure through tirnApp."""
        members = 200
        cache = self.cache_dir()
        entries = []
        for i in range(members):
            path = os.path.join(cache, f"avatar-{i:03}.png")
            with open(path, "wb") as f:
                f.write(png(48, 48, (i % 256, (i * 7) % 256, 200)))
            entries.append({"user": {"id": f"u{i}", "name": f"Member {i}", "avatar": path}})
        fake = self.start_fake()
        hud = self.start_hud(["--stage"])
        fake.wait_frame(lambda f: f.get("t") == "ready", START_TIMEOUT, "ready")
        hud.wait_log("page read the backlog", START_TIMEOUT)
        for frame in [
            {"t": "settings", "settings": {"startupHint": False, "voice": {"pinned": True}}},
            {"t": "session.start", "session": {"id": "s1", "cacheRoot": cache}},
            {"t": "roster", "sessionId": "s1", "entries": entries},
        ]:
            fake.send(frame)

        def outcomes(start):
            """(loaded, failed) avatar log lines since record `start`."""
            lines = [r["frame"].get("msg") for r in fake.snapshot()[start:]
                     if r.get("event") == "frame" and r["frame"].get("t") == "log"]
            return (lines.count("stage: avatar loaded via hudcache"),
                    lines.count("stage: avatar failed via hudcache"))

        def settled(start):
            loaded, failed = outcomes(start)
            return (loaded, failed) if loaded + failed >= members else None

        self.assertEqual(h.wait_until(lambda: settled(0), 120, "every avatar's outcome"),
                         (members, 0))
        # The reload: the page reads the whole backlog and draws every row at once.
        mark = len(fake.snapshot())
        log_mark = len(hud.lines())
        started = time.monotonic()
        fake.send({"t": "cmd", "cmd": "reload"})
        hud.wait_log("page read the backlog", START_TIMEOUT, log_mark)
        loaded, failed = h.wait_until(lambda: settled(mark), 120, "every avatar after the reload")
        print(f"avatar burst after a reload: {loaded} loaded, {failed} failed, "
              f"{time.monotonic() - started:.2f} s")
        self.assertEqual((loaded, failed), (members, 0))
        self.assertFalse(hud.has_log("too many reads waiting"), hud.tail())
        self.shot("stage-avatar-burst.png")


class Hotkey(HudCase):
    def open_with_hotkey(self):
        fake = self.start_fake()
        hud = self.start_hud(["--stage"])
        fake.wait_frame(lambda f: f.get("t") == "ready", START_TIMEOUT, "ready")
        hud.wait_log("hotkey registered: Shift+Backquote", START_TIMEOUT)
        _, state = fake.wait_frame(lambda f: f.get("t") == "state", START_TIMEOUT, "first state")
        self.assertTrue(state["frame"]["hotkeyRegistered"])
        self.assertEqual(state["frame"]["panel"], "closed")
        mark = len(fake.snapshot())
        h.run("xdotool", "key", "shift+grave")
        _, opened = fake.wait_frame(lambda f: f.get("t") == "state" and f.get("panel") == "open",
                                    30, "the panel open", mark)
        self.assertTrue(opened["frame"]["visible"])
        hud.wait_log("hotkey toggled panel (open=true)", 10)
        self.assertIn("clickThrough=false", [l for l in hud.lines() if "panel opened" in l][-1])
        return fake, hud

    def test_the_hotkey_opens_the_panel_and_tirnapp_hears_of_it(self):
        fake, hud = self.open_with_hotkey()
        self.shot("stage-panel.png")
        # tirnApp closes it again; the HUD is click-through once more.
        mark = len(fake.snapshot())
        fake.send({"t": "cmd", "cmd": "panel.close"})
        fake.wait_frame(lambda f: f.get("t") == "state" and f.get("panel") == "closed",
                        30, "the panel closed", mark)
        hud.wait_log("panel closed (foreground handed back: true)", 10)

    def test_the_hotkey_closes_the_panel_again(self):
        fake, hud = self.open_with_hotkey()
        mark = len(fake.snapshot())
        h.run("xdotool", "key", "shift+grave")
        fake.wait_frame(lambda f: f.get("t") == "state" and f.get("panel") == "closed",
                        30, "the panel closed", mark)
        hud.wait_log("hotkey toggled panel (open=false)", 10)
        hud.wait_log("panel closed (foreground handed back: true)", 10)


def find_colour(path, rgb, box, fuzz=2):
    """Bounding box (left, top, right, bottom) of the pixels within `box`
    (x, y, width, height) of colour `rgb` (give or take `fuzz` percent);
    None when there is none. ImageMagick paints the matches white on black
    and reports where the white is."""
    x0, y0, w, hgt = box
    colour = "rgb({},{},{})".format(*rgb)
    out = h.run("convert", path, "-crop", f"{w}x{hgt}+{x0}+{y0}", "+repage", "-fuzz", f"{fuzz}%",
                "-fill", "black", "+opaque", colour, "-fill", "white", "-opaque", colour,
                "-format", "%@ %[fx:maxima]", "info:", check=False)
    geometry, _, found = out.strip().partition(" ")
    if found.strip() != "1":
        return None
    size, x, y = geometry.split("+")[:3]
    bw, bh = (int(v) for v in size.split("x"))
    left, top = x0 + int(x), y0 + int(y)
    return (left, top, left + bw - 1, top + bh - 1)


def outlined_box(path, rgb, box, min_width=200, min_height=12, tolerance=8):
    """True when `box` (x, y, width, height) of the screenshot holds the
    outline of a box drawn in colour `rgb`: a row with a run of at least
    `min_width` such pixels and a column with a run of at least `min_height`
    (text in that colour has neither)."""
    x0, y0, w, hgt = box
    data = subprocess.run(["convert", path, "-crop", f"{w}x{hgt}+{x0}+{y0}", "+repage",
                           "-depth", "8", "rgb:-"], check=True, capture_output=True,
                          timeout=60).stdout
    w = len(data) // (3 * hgt)  # a crop past the edge is narrower
    match = [all(abs(data[3 * i + c] - rgb[c]) <= tolerance for c in range(3))
             for i in range(w * hgt)]

    def longest(cells):
        best = run = 0
        for hit in cells:
            run = run + 1 if hit else 0
            best = max(best, run)
        return best
    rows = max(longest(match[y * w:(y + 1) * w]) for y in range(hgt))
    columns = max(longest(match[x::w]) for x in range(w))
    return rows >= min_width and columns >= min_height


class HudView(HudCase):
    """The HUD a player sees: voice widget over the stage scene, the panel
    from the hotkey, and a member's volume slider sending its action."""

    ADA_RGB = (220, 60, 60)
    # What "cursor: pointer" loads: the CSS name, or the X cursor of old.
    HAND_CURSORS = ("pointer", "hand2")

    def view_frames(self, cache_root):
        frames = session_frames(cache_root)
        ada, bob = frames[2]["entries"][0]["user"], frames[2]["entries"][1]["user"]
        me = {"id": "me", "name": "Me"}
        return [
            {"t": "identity", "self": me},
            {"t": "settings", "settings": {"hotkey": "Shift+Backquote", "startupHint": False,
                                           "voice": {"pinned": True}}},
            frames[1],
            {"t": "roster", "sessionId": "s1", "entries": [
                {"user": ada, "volume": 100},
                {"user": bob, "shares": [{"streamId": "st-bob", "userId": "u2",
                                          "kind": "screen", "hasAudio": True}]},
                {"user": me}]},
            {"t": "speaking", "sessionId": "s1", "users": ["u1"]},
            {"t": "self", "sessionId": "s1", "muted": False, "deafened": True,
             "outputVolume": 80, "inputVolume": 100},
        ]

    def test_widgets_panel_and_a_member_volume_click(self):
        fake = self.start_fake()
        hud = self.start_hud(["--stage"])
        fake.wait_frame(lambda f: f.get("t") == "ready", START_TIMEOUT, "ready")
        hud.wait_log("page read the backlog", START_TIMEOUT)
        hud.wait_log("hotkey registered: Shift+Backquote", START_TIMEOUT)
        for frame in self.view_frames(self.cache_dir()):
            fake.send(frame)
        hud.wait_log("content gate: showing", START_TIMEOUT)
        wx, wy, ww, wh = h.work_area()
        # The voice widget sits at its default corner: Ada's picture (she
        # speaks, so it is drawn in full colour) appears near the top left.
        region = (wx, wy, 360, 300)
        avatar = h.wait_until(lambda: find_colour(self.shot("view-passive.png"), self.ADA_RGB,
                                                  region), 30, "Ada's avatar on screen")
        self.assertLess(avatar[0] - wx, 120, avatar)
        self.assertFalse(hud.has_log("hudcache: refused"), hud.tail())

        # The hotkey opens the panel: tirnApp hears of it and the page shows
        # the grip, the member volumes and the own controls.
        mark = len(fake.snapshot())
        h.run("xdotool", "key", "shift+grave")
        fake.wait_frame(lambda f: f.get("t") == "state" and f.get("panel") == "open", 30,
                        "the panel open", mark)
        hud.wait_log("hotkey toggled panel (open=true)", 10)

        # In the panel Ada's row moves below the grip; her volume slider is
        # right under her picture.
        # Pictures sit in a narrow column at the widget's left edge; Ada's is
        # the first round one (as tall as it is wide).
        def panel_avatar():
            found = find_colour(self.shot("view-panel.png"), self.ADA_RGB, (wx, wy, 90, 700))
            return found if found and found[1] > avatar[1] + 20 else None
        left, top, right, _ = h.wait_until(panel_avatar, 30, "Ada's row in the panel")
        bottom = top + (right - left)
        mark = len(fake.snapshot())
        # A click a third of the way along the track sets her volume there.
        x = right + 40
        y = bottom + 12
        print(f"Ada's picture at {(left, top, right, bottom)}; clicking at {(x, y)}")
        # The click waits until the webview has seen the pointer over the
        # track: the page then shows the slider's hand cursor (over Ada's
        # picture it shows another).
        h.run("xdotool", "mousemove", str((left + right) // 2), str((top + bottom) // 2))
        h.wait_until(lambda: h.cursor_name() not in self.HAND_CURSORS, 30,
                     "a cursor other than the hand over Ada's picture")
        h.run("xdotool", "mousemove", str(x - 5), str(y))
        h.run("xdotool", "mousemove", str(x), str(y))
        h.wait_until(lambda: h.cursor_name() in self.HAND_CURSORS, 30,
                     "the hand cursor over the volume slider")
        h.run("xdotool", "click", "1")
        _, volume = fake.wait_frame(lambda f: f.get("t") == "action.setUserVolume", 30,
                                    "action.setUserVolume", mark)
        self.assertEqual(volume["frame"]["userId"], "u1")
        self.assertIsInstance(volume["frame"]["volume"], int)
        self.assertLess(volume["frame"]["volume"], 100)

        # Escape takes the player back to the game.
        mark = len(fake.snapshot())
        h.run("xdotool", "key", "Escape")
        fake.wait_frame(lambda f: f.get("t") == "state" and f.get("panel") == "closed", 30,
                        "the panel closed by Escape", mark)

class TextChat(HudCase):
    """The text chat widget in the real webview: the passive ticker over the
    stage, and the panel's composer sending what is typed into it."""

    def chat_frames(self, session_id="s1"):
        ada = {"id": "u1", "name": "Ada", "avatar": None}
        bob = {"id": "u2", "name": "Bob", "avatar": None}
        now = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
        texts = [
            (ada, "**gg** everyone, ||the boss is behind the door|| @Bob"),
            (ada, "regroup at `B site` in 30 s"),
            (bob, "on my way ~~slowly~~ 跑過去了 https://example.com/map"),
        ]
        return [
            {"t": "settings", "settings": {"hotkey": "Shift+Backquote"}},
            {"t": "session.start", "session": {"id": session_id, "cacheRoot": self.cache_dir(),
                                               "serverName": "Tirn", "channelName": "raid-night"}},
            {"t": "roster", "sessionId": session_id, "entries": [{"user": ada}, {"user": bob}]},
            {"t": "history", "sessionId": session_id, "messages": []},
        ] + [
            {"t": "message.new", "sessionId": session_id, "message": {
                "id": f"m{i}", "channelId": "c1", "content": text, "createdAt": now,
                "author": author}}
            for i, (author, text) in enumerate(texts)
        ]

    ACCENT_RGB = (0x58, 0x65, 0xF2)  # --tirn-accent

    def region_changed(self, before, after, x, y):
        return h.pixel(before, x, y) != h.pixel(after, x, y)

    def test_ticker_shows_messages_and_the_panel_sends_typed_text(self):
        fake = self.start_fake()
        hud = self.start_hud(["--stage"])
        fake.wait_frame(lambda f: f.get("t") == "ready", START_TIMEOUT, "ready")
        hud.wait_log("page read the backlog", START_TIMEOUT)
        wx, wy, ww, wh = h.work_area()
        before = self.shot("text-before.png")
        for frame in self.chat_frames():
            fake.send(frame)
        hud.wait_log("content gate: showing", START_TIMEOUT)
        # The ticker sits at the bottom left (16 px from the corner): the
        # area where its rows are drawn changes once they slide in.
        probe = (wx + 60, wy + wh - 40)
        h.wait_until(lambda: self.region_changed(before, self.shot("text-ticker.png"), *probe),
                     30, "the ticker to be drawn")

        # The panel opens and the composer takes the focus: typed text goes
        # out as "action.send".
        mark = len(fake.snapshot())
        fake.send({"t": "cmd", "cmd": "panel.open"})
        fake.wait_frame(lambda f: f.get("t") == "state" and f.get("panel") == "open",
                        30, "the panel open", mark)
        hud.wait_log("panel opened", 10)
        # Typing waits for the composer's focus ring: the page draws it only
        # on the focused field of a webview that has the keyboard focus, so
        # from then on every key reaches the composer.
        composer_row = (wx, wy + wh - 120, 480, 120)
        h.wait_until(lambda: outlined_box(self.shot("text-focus.png"), self.ACCENT_RGB,
                                          composer_row), 30, "the composer's focus ring")
        h.run("xdotool", "type", "--delay", "40", "hello from the panel")
        self.shot("text-panel.png")
        h.run("xdotool", "key", "Return")
        _, sent = fake.wait_frame(lambda f: f.get("t") == "action.send", 30,
                                  "action.send from the composer", mark)
        self.assertEqual(sent["frame"]["text"], "hello from the panel")
        self.assertNotIn("attachmentIds", sent["frame"])
        self.assertRegex(sent["frame"]["reqId"], r"^[A-Za-z0-9_-]{1,64}$")
        fake.send({"t": "ack", "reqId": sent["frame"]["reqId"], "ok": True})

        # The same widget in Traditional Chinese, in the panel and passively.
        fake.send({"t": "locale", "locale": "zh-TW"})
        fake.send({"t": "message.new", "sessionId": "s1", "message": {
            "id": "m9", "channelId": "c1", "content": "收到，**馬上**到 {sticker:abcd}",
            "createdAt": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()),
            "author": {"id": "u2", "name": "小明", "avatar": None}}})
        time.sleep(1.5)
        self.shot("text-panel-zh.png")
        mark = len(fake.snapshot())
        fake.send({"t": "settings", "settings": {"hotkey": "Shift+Backquote",
                                                 "text": {"mode": "always"}}})
        fake.send({"t": "cmd", "cmd": "panel.close"})
        fake.wait_frame(lambda f: f.get("t") == "state" and f.get("panel") == "closed",
                        30, "the panel closed", mark)
        time.sleep(1.5)
        self.shot("text-passive-zh.png")
        self.assertFalse(hud.has_log("hudcache: refused"), hud.tail())


def main():
    suite_runner.list_groups_if_asked(sys.argv)
    parser = argparse.ArgumentParser()
    parser.add_argument("--tirnhud", required=True)
    parser.add_argument("--fake", required=True)
    args, rest = parser.parse_known_args()
    BINARIES.update({"tirnhud": os.path.abspath(args.tirnhud), "fake": os.path.abspath(args.fake)})
    sys.exit(suite_runner.run([sys.argv[0], *rest]))


if __name__ == "__main__":
    main()
