"""End-to-end tests of the game attach tracker: tirnhud in normal mode with
its real webview, under Xvfb with openbox and xcompmgr, against the fake
tirnApp, with a stand-in game program copied under several names.

  hud_attach_e2e.py --tirnhud PATH --fake PATH --game PATH [unittest arguments]
"""

import argparse
import datetime
import json
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hud_e2e  # noqa: E402
import hud_harness as h  # noqa: E402
import suite_runner  # noqa: E402
from process_support import stop  # noqa: E402

START_TIMEOUT = hud_e2e.START_TIMEOUT
GAME = {}
EMITTED = "attach state emitted: "
TAKEN = "attach tracking: first-attach flag taken"


class Game:
    """The stand-in game started from a copy named `name` in the workdir."""

    def __init__(self, workdir, name, *args):
        self.exe = os.path.join(workdir, "games", name)
        os.makedirs(os.path.dirname(self.exe), exist_ok=True)
        if not os.path.exists(self.exe):
            shutil.copy(GAME["path"], self.exe)
        self.proc = subprocess.Popen([self.exe, *args], stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("window "):
            raise AssertionError(f"{name} did not show its window")
        self.wid = int(line.split()[1], 16)

    def activate(self):
        h.run("xdotool", "windowactivate", "--sync", str(self.wid))

    def close(self):
        stop(self.proc)


def emissions(hud):
    """(time, attach state) of every hud://attach the host emitted."""
    out = []
    for line in hud.lines():
        if EMITTED in line:
            when = datetime.datetime.strptime(line.split(" ", 1)[0], "%Y-%m-%dT%H:%M:%S.%fZ")
            out.append((when, json.loads(line.split(EMITTED, 1)[1])))
    return out


def last_bounds(hud):
    """Bounds in the last hud://attach ({} when none or nothing attached)."""
    events = emissions(hud)
    attached = events[-1][1]["attached"] if events else None
    return attached["bounds"] if attached else {}


class Attach(hud_e2e.HudCase):
    def setUp(self):
        super().setUp()
        self.games = []

    def tearDown(self):
        for game in self.games:
            game.close()
        super().tearDown()

    def game(self, name, *args):
        game = Game(self.workdir, name, *args)
        self.games.append(game)
        return game

    def start_normal(self):
        """tirnhud in normal mode, connected, with a voice session on the page."""
        fake = self.start_fake()
        hud = self.start_hud()
        fake.wait_frame(lambda f: f.get("t") == "ready", START_TIMEOUT, "ready")
        hud.wait_log("page read the backlog", START_TIMEOUT)
        for frame in hud_e2e.session_frames(self.cache_dir()):
            fake.send(frame)
        hud.wait_log("content gate: webview reports content=true", START_TIMEOUT)
        return fake, hud

    def wait_attached(self, fake, exe, mark=0):
        return fake.wait_frame(
            lambda f: f.get("t") == "state" and (f.get("attached") or {}).get("exe") == exe,
            30, f"a state report attached to {exe}", mark)

    def test_a_fullscreen_game_attaches_and_a_browser_does_not(self):
        fake, hud = self.start_normal()
        # The game made fullscreen takes the foreground: attached, reported,
        # and the HUD is shown over it (the page has content).
        quake = self.game("quake", "--fullscreen", "--title", "Quake")
        quake.activate()
        _, report = self.wait_attached(fake, quake.exe)
        attached = report["frame"]["attached"]
        width, height = h.root_size()
        self.assertEqual(attached["bounds"], {"x": 0, "y": 0, "w": width, "h": height})
        self.assertEqual(attached["title"], "Quake")
        self.assertEqual(attached["hwnd"], f"0x{quake.wid:X}")
        self.assertEqual(attached["monitor"]["index"], 0)
        hud.wait_log(f"attached to pid {attached['pid']} ({width}x{height} at 0,0)", 30)
        hud.wait_log("content gate: showing", 30)
        wid = h.wait_until(h.hud_window, 30, "the tirnHUD window")
        info = h.wait_until(lambda: (lambda i: i if i["viewable"] else None)(h.window_info(wid)),
                            30, "the HUD to be mapped over the game")
        self.assertEqual((info["x"], info["y"], info["width"], info["height"]),
                         (0, 0, width, height))
        self.shot("attach-fullscreen.png")

        # The same program named firefox is a browser: detached, hidden.
        mark = len(fake.snapshot())
        browser = self.game("firefox", "--fullscreen")
        browser.activate()
        fake.wait_frame(lambda f: f.get("t") == "state" and f.get("attached") is None
                        and not f.get("visible"), 30, "a detached, hidden report", mark)
        hud.wait_log("detached", 30)
        # The window manager may name no active window between the two, and
        # the detach then carries no reason; the new reason alone is no event.
        hud.wait_log("attach tracking: not attached (builtinTool)", 30)
        self.assertIsNone(emissions(hud)[-1][1]["attached"])

    def test_minimising_hides_the_overlay_and_closes_the_panel(self):
        fake, hud = self.start_normal()
        quake = self.game("quake", "--fullscreen")
        quake.activate()
        self.wait_attached(fake, quake.exe)
        hud.wait_log("content gate: showing", 30)
        # The panel opens over the attached game...
        mark = len(fake.snapshot())
        h.run("xdotool", "key", "shift+grave")
        fake.wait_frame(lambda f: f.get("t") == "state" and f.get("panel") == "open", 30,
                        "the panel open", mark)
        # ...the player clicks back into the game (the panel stays open) and
        # minimises it: the panel closes without hand-back and the HUD hides.
        quake.activate()
        mark = len(fake.snapshot())
        h.run("xdotool", "windowminimize", "--sync", str(quake.wid))
        _, report = fake.wait_frame(
            lambda f: f.get("t") == "state" and f.get("attached") is None
            and f.get("panel") == "closed" and not f.get("visible"), 30,
            "a report with nothing attached, the panel closed and the HUD hidden", mark)
        hud.wait_log("panel closed (foreground handed back: false)", 30)
        wid = h.hud_window()
        h.wait_until(lambda: not h.window_info(wid)["viewable"], 10, "the HUD to be unmapped")

    def test_dragging_moves_the_overlay_and_paces_the_events(self):
        fake, hud = self.start_normal()
        width, height = h.root_size()
        # A borderless game window as large as the screen: it covers the work
        # area and, not being fullscreen, may be dragged by a few pixels and
        # still cover 98 % of it.
        quake = self.game("quake", "--undecorated", "--size", f"{width}x{height}")
        h.run("xdotool", "windowmove", str(quake.wid), "0", "0")
        quake.activate()
        self.wait_attached(fake, quake.exe)
        h.wait_until(lambda: last_bounds(hud).get("x") == 0, 30, "the game attached at x 0")
        hud.wait_log("content gate: showing", 30)
        before = len(emissions(hud))

        # Dragged at up to 60 Hz for most of a second, out and part of the
        # way back, in one xdotool run so the steps keep their pace. Each
        # step waits for its move: that also sends it at once (xdotool
        # otherwise keeps the requests of a chain until it exits).
        path = list(range(1, 31)) + list(range(29, 17, -1))
        steps = []
        for x in path:
            steps += ["windowmove", "--sync", str(quake.wid), str(x), "0", "sleep", "0.016"]
        started = time.monotonic()
        h.run("xdotool", *steps)
        print(f"drag of {len(path)} steps took {time.monotonic() - started:.2f} s",
              file=sys.stderr)
        final = h.wait_until(
            lambda: (lambda i: i if i["x"] == path[-1] else None)(h.window_info(quake.wid)),
            30, "the game at its last position")
        frame = {"x": final["x"], "y": final["y"], "width": final["width"],
                 "height": final["height"]}

        # The last position reaches the page although it came within 100 ms
        # of the previous event...
        h.wait_until(lambda: last_bounds(hud) == frame, 30, "an event with the last position")
        # ...and the overlay sits on it.
        wid = h.hud_window()
        h.wait_until(lambda: (lambda i: (i["x"], i["y"], i["width"], i["height"])
                              == tuple(frame.values()))(h.window_info(wid)),
                     30, "the overlay over the dragged game")
        time.sleep(0.5)  # nothing further may follow the flush
        moves = emissions(hud)[before:]
        self.assertGreaterEqual(len(moves), 2, moves)
        self.assertLess(len(moves), len(path), "every move was emitted")
        self.assertEqual(moves[-1][1]["attached"]["bounds"], frame)
        for (earlier, _), (later, _) in zip(moves, moves[1:]):
            # Logged just after each event: tolerance for a late log line.
            self.assertGreaterEqual((later - earlier).total_seconds(), 0.085,
                                    [m[0].isoformat() for m in moves])
        self.assertTrue(all(m[1]["attached"]["exe"] == quake.exe for m in moves))

    def test_first_attach_is_raised_once_per_game_and_voice_session(self):
        fake, hud = self.start_normal()
        games = {}

        def attach(name, taken):
            """Brings the game `name` to the front, starting it the first time;
            answers the event of its attach. `taken`: the number of
            first-attach flags the page has taken once this attach's hint
            (if any) has been handled."""
            start = len(emissions(hud))
            if name not in games:
                games[name] = self.game(name, "--fullscreen")
            game = games[name]
            game.activate()
            event = h.wait_until(
                lambda: next((e for _, e in emissions(hud)[start:]
                              if (e["attached"] or {}).get("exe") == game.exe), None),
                30, f"an attach event for {game.exe}")
            if event["firstAttach"]:
                # The page shows the startup hint and hands the flag back.
                h.wait_until(lambda: hud.log().count(TAKEN) >= taken, 30,
                             "the page taking the first-attach flag")
            return event

        self.assertTrue(attach("quake", 1)["firstAttach"])
        self.assertTrue(attach("doom", 2)["firstAttach"])
        # Seen in this voice session: no new hint for either.
        self.assertFalse(attach("quake", 2)["firstAttach"])
        self.assertFalse(attach("doom", 2)["firstAttach"])
        self.assertEqual(hud.log().count(TAKEN), 2)

        # A new voice session: each game raises it once more.
        mark = len(hud.lines())
        fake.send({"t": "session.start", "session": {
            "id": "s2", "cacheRoot": self.cache_dir(), "serverName": "Tirn",
            "channelName": "raid"}})
        hud.wait_log("attach tracking: new voice session", 30, mark)
        self.assertTrue(attach("quake", 3)["firstAttach"])
        self.assertTrue(attach("doom", 4)["firstAttach"])
        self.assertFalse(attach("quake", 4)["firstAttach"])
        self.assertEqual(hud.log().count(TAKEN), 4)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tirnhud", required=True)
    parser.add_argument("--fake", required=True)
    parser.add_argument("--game", required=True)
    args, rest = parser.parse_known_args()
    hud_e2e.BINARIES.update({"tirnhud": os.path.abspath(args.tirnhud),
                             "fake": os.path.abspath(args.fake)})
    GAME["path"] = os.path.abspath(args.game)
    sys.exit(suite_runner.run([sys.argv[0], *rest]))


if __name__ == "__main__":
    main()
