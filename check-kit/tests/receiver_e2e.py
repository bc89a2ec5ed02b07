#!/usr/bin/python3
"""The check kit's WHIP receiver (tirn-check-receiver) against the real
capture daemon, natively: the daemon shares an X11 test window or the
monitor (stand-in encoder) to the receiver on 127.0.0.1, and what the kit
reads from the receiver is checked: the decoded pictures show the window's
own pattern and not the desktop around it, at the window's size, with a
frame rate; the start-to-"ready" and capture-to-receiver times; Opus decoded
and a tone found by its energy; without a decoder the stream is still
received and measured.

Run inside a private network namespace with an X server and a window
manager: netns-run.sh with-xvfb.sh --wm -- receiver_e2e.py ... (ICE skips
loopback addresses, so the peers meet on the namespace's veth pair even
though the WHIP exchange itself is on 127.0.0.1).

usage: receiver_e2e.py --receiver PATH --daemon PATH --standin DIR
                       --test-window PATH [unittest args...]
"""

import argparse
import json
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import suite_runner  # noqa: E402
from process_support import pulse_server, quit_and_stop, stop as stop_process  # noqa: E402

TOKEN = "kit-secret"
START_TIMEOUT = 90
WAIT = 30
# The test window's quadrants (tirncap_test_window), a backdrop colour that
# must never show in a window share, and a cover colour for the latency.
RED, GREEN, BLUE, WHITE = 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF
BACKDROP, COVER = 0xFF00FF, 0xFFFF00
MARGIN = 48
OPTIONS = {}


def now_ms():
    # CLOCK_MONOTONIC, the clock the receiver stamps with.
    return time.monotonic() * 1000


class Lines:
    """JSON lines of one pipe, read on a thread."""

    def __init__(self, stream):
        self.queue = queue.Queue()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for raw in stream:
            try:
                self.queue.put(json.loads(raw))
            except ValueError:
                self.queue.put({"unparsed": raw.decode(errors="replace")})
        self.queue.put(None)

    def next(self, timeout, what):
        try:
            record = self.queue.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError(f"timed out waiting for {what}") from None
        if record is None:
            raise AssertionError(f"the stream ended before {what}")
        return record

    def until(self, predicate, timeout, what):
        deadline = time.monotonic() + timeout
        while True:
            record = self.next(max(0.1, deadline - time.monotonic()), what)
            if predicate(record):
                return record


class Picture:
    def __init__(self, path):
        with open(path, "rb") as f:
            magic, size, depth, self.rgb = f.read().split(b"\n", 3)
        assert magic == b"P6" and depth == b"255", magic
        self.width, self.height = (int(v) for v in size.split())

    def at(self, x, y):
        i = (int(y) * self.width + int(x)) * 3
        r, g, b = self.rgb[i:i + 3]
        return (r << 16) | (g << 8) | b

    def share(self, colour, step=8):
        points = [(x, y) for y in range(0, self.height, step) for x in range(0, self.width, step)]
        return sum(near(self.at(x, y), colour) for x, y in points) / len(points)

    def block(self):
        """Left edge of the black block in the band across the middle."""
        y = self.height // 2
        return next((x for x in range(self.width) if near(self.at(x, y), 0x000000)), None)


def near(rgb, want):
    return all(abs(((rgb >> s) & 255) - ((want >> s) & 255)) <= MARGIN for s in (16, 8, 0))


class Receiver:
    """tirn-check-receiver as the kit drives it: commands in, one line out."""

    def __init__(self, workdir, *extra, launcher=(), env=None, start_timeout=START_TIMEOUT):
        self.workdir = workdir
        self.err_path = os.path.join(workdir, "receiver.err")
        with open(self.err_path, "ab") as err:
            self.proc = subprocess.Popen([*launcher, OPTIONS["receiver"], "--token", TOKEN, *extra],
                                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=err,
                                         env=env)
        self.lines = Lines(self.proc.stdout)
        try:
            self.listening = self.lines.next(start_timeout, "the receiver's listening line")
            assert self.listening.get("event") == "listening", self.listening
        except AssertionError as failure:
            # The caller never gets a receiver to close: end it here, and
            # say what it wrote before it went quiet.
            self.close()
            raise AssertionError(f"{failure}; the receiver's standard error:\n{self.err()}") from None
        self.pictures = 0

    def err(self, limit=4000):
        with open(self.err_path, "rb") as f:
            return f.read().decode(errors="replace")[-limit:]

    def ask(self, command):
        self.proc.stdin.write((command + "\n").encode())
        self.proc.stdin.flush()
        return self.lines.next(WAIT, command)

    def stats(self):
        return self.ask("stats")

    def wait_stats(self, predicate, what, timeout=WAIT):
        """The first stats for which predicate holds, polled; fails with the
        receiver's and the daemon's logs when none does."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            stats = self.ask("stats")
            if predicate(stats):
                return stats
            time.sleep(0.2)
        log = self.err(3000)
        daemon = os.path.join(self.workdir, "daemon.err")
        if os.path.exists(daemon):
            with open(daemon, errors="replace") as f:
                log += "\nthe daemon's log:\n" + f.read()[-3000:]
        raise AssertionError(f"the receiver never had {what}: {stats}\nits log:\n{log}")

    def picture(self):
        self.pictures += 1
        path = os.path.join(self.workdir, f"picture-{self.pictures}.ppm")
        answer = self.ask("picture " + path)
        assert "error" not in answer, answer
        return Picture(path)

    def close(self):
        quit_and_stop(self.proc, 10)


class Child:
    """A JSON-line child (test window or daemon) whose input we hold."""

    def __init__(self, argv, env=None, err=None):
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=err, env=env)
        self.lines = Lines(self.proc.stdout)

    def send(self, text):
        self.proc.stdin.write(text.encode())
        self.proc.stdin.flush()

    def close(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
            except OSError:
                pass
            stop_process(self.proc, signal.SIGTERM, 30)
        self.proc.stdout.close()


class Case(unittest.TestCase):
    def setUp(self):
        if not os.environ.get("DISPLAY"):
            self.skipTest("needs an X server (with-xvfb.sh --wm)")
        self.workdir = tempfile.mkdtemp(prefix="tirn-receiver-e2e-")
        self.children = []

    def tearDown(self):
        for child in reversed(self.children):
            child.close()
        shutil.rmtree(self.workdir, ignore_errors=True)

    def receiver(self, *extra):
        receiver = Receiver(self.workdir, *extra)
        self.children.append(receiver)
        return receiver

    def window(self, *args):
        window = Child([OPTIONS["test_window"], *args])
        self.children.append(window)
        window.id = window.lines.until(lambda r: r.get("event") == "mapped", START_TIMEOUT,
                                       "the test window")["window"]
        window.commands = 0
        return window

    def command(self, window, text):
        window.commands += 1
        n = window.commands
        window.send(text + "\n")
        window.lines.until(lambda r: r.get("event") == "done" and r.get("n") == n, WAIT, text)

    def share(self, receiver, source, source_type, *extra, env=None):
        """The daemon started as tirnApp starts it, at the receiver; answers
        it and the milliseconds from its start to "ready"."""
        environment = dict(os.environ)
        environment.update(env or {})
        environment["TIRNCAP_STUN_SERVER"] = ""
        environment["GST_PLUGIN_PATH"] = OPTIONS["standin"]
        environment["GST_REGISTRY"] = os.path.join(OPTIONS["registries"], "standin.bin")
        started = now_ms()
        err = open(os.path.join(self.workdir, "daemon.err"), "ab")
        self.addCleanup(err.close)
        daemon = Child([OPTIONS["daemon"], "capture", "--whip-server",
                        f"http://127.0.0.1:{receiver.listening['port']}", "--token", TOKEN,
                        "--channel", "kit", "--source", str(source), "--source-type", source_type,
                        "--fps", "30", *extra], env=environment, err=err)
        self.children.append(daemon)
        ready = daemon.lines.until(lambda r: r.get("event") in ("ready", "error", "stopped"),
                                   START_TIMEOUT, "the daemon's ready")
        self.assertEqual(ready.get("event"), "ready", self.daemon_log())
        return daemon, now_ms() - started

    def daemon_log(self):
        with open(os.path.join(self.workdir, "daemon.err"), errors="replace") as f:
            return f.read()[-3000:]

    def stop(self, daemon):
        daemon.send("stop\n")
        last = daemon.lines.until(lambda r: r.get("event") == "stopped", WAIT, "stopped")
        self.assertEqual(last, {"event": "stopped", "reason": "stdin"})
        self.assertEqual(daemon.proc.wait(WAIT), 0)


def report(**figures):
    print("receiver figures: " + json.dumps(figures), file=sys.stderr)


class WindowShare(Case):
    def test_pictures_show_the_window_not_the_desktop(self):
        # A backdrop over most of the screen, the shared window on top of it.
        self.window("--x", "0", "--y", "0", "--width", "1600", "--height", "900", "--colour",
                    "ff00ff", "--title", "backdrop")
        shared = self.window("--x", "300", "--y", "200", "--width", "640", "--height", "360")
        receiver = self.receiver()
        self.assertTrue(receiver.listening["endpoint"].startswith("http://127.0.0.1:"))
        self.assertIsInstance(receiver.listening["decoder"], str)
        daemon, ready_ms = self.share(receiver, shared.id, "window")
        stats = receiver.wait_stats(lambda s: s["decodedFrames"] >= 30, "30 decoded pictures")
        self.assertEqual((stats["width"], stats["height"]), (640, 360))
        self.assertEqual((stats["streamWidth"], stats["streamHeight"]), (640, 360))
        self.assertEqual(stats["mediaError"], "")
        self.assertGreaterEqual(stats["firstDecodedAt"], stats["firstFrameAt"])
        self.assertGreaterEqual(stats["firstFrameAt"], stats["answeredAt"])
        picture = receiver.picture()
        self.assertEqual((picture.width, picture.height), (640, 360))
        for (x, y), colour in (((160, 72), RED), ((480, 72), GREEN), ((160, 288), BLUE),
                               ((480, 288), WHITE)):
            self.assertTrue(near(picture.at(x, y), colour), (x, y, hex(picture.at(x, y))))
        self.assertLess(picture.share(BACKDROP), 0.01)
        # The pattern moves: a later picture has the block elsewhere.
        first = picture.block()
        self.assertIsNotNone(first)
        deadline = time.monotonic() + WAIT
        while receiver.picture().block() in (None, first):
            self.assertLess(time.monotonic(), deadline, "the block never moved")
            time.sleep(0.1)
        time.sleep(2.5)  # a whole rate window at the share's pace
        rate = receiver.stats()["decodedRate"]
        self.assertGreater(rate, 5)
        report(case="window", ready_ms=round(ready_ms), answer_ms=stats["answerMs"],
               decoded_rate=round(rate, 1),
               decoder=receiver.listening["decoder"])
        self.stop(daemon)
        receiver.wait_stats(lambda s: not s["session"], "the session deleted")

    def test_without_a_decoder_the_stream_is_still_measured(self):
        shared = self.window("--x", "100", "--y", "100", "--width", "480", "--height", "270")
        receiver = self.receiver("--decoder", "none")
        self.assertIsNone(receiver.listening["decoder"])
        self.assertIn("turned off", receiver.listening["decoderProblem"])
        daemon, _ = self.share(receiver, shared.id, "window")
        stats = receiver.wait_stats(lambda s: s["videoFrames"] >= 10, "10 received pictures")
        self.assertEqual((stats["streamWidth"], stats["streamHeight"]), (480, 270))
        self.assertEqual(stats["decodedFrames"], 0)
        self.assertEqual(receiver.ask("picture " + os.path.join(self.workdir, "none.ppm")),
                         {"event": "picture", "error": "no decoded picture yet"})
        self.stop(daemon)


class MonitorShare(Case):
    def test_pictures_and_capture_to_receiver_latency(self):
        # A cover window parked in a corner; moved over the watched point it
        # shows in the monitor's picture a capture, an encode, a network
        # hop and a decode later.
        cover = self.window("--x", "1700", "--y", "950", "--width", "120", "--height", "80",
                            "--colour", "ffff00", "--title", "cover")
        receiver = self.receiver()
        daemon, ready_ms = self.share(receiver, 0, "monitor")
        stats = receiver.wait_stats(lambda s: s["decodedFrames"] >= 10, "10 decoded pictures")
        self.assertEqual((stats["width"], stats["height"]), (1920, 1080))
        self.assertFalse(near(receiver.picture().at(800, 500), COVER))
        latencies = []
        for place in ((760, 460), (1000, 300)):
            receiver.ask(f"watch {place[0] + 40} {place[1] + 40} ffff00 {MARGIN}")
            self.assertEqual(receiver.stats()["watchSeenAt"], 0)
            moved = now_ms()
            self.command(cover, f"move {place[0]} {place[1]}")
            seen = receiver.wait_stats(lambda s: s["watchSeenAt"] > 0, "the cover")["watchSeenAt"]
            self.assertGreater(seen, moved)
            latencies.append(seen - moved)
            self.assertTrue(near(receiver.picture().at(place[0] + 40, place[1] + 40), COVER))
        report(case="monitor", ready_ms=round(ready_ms), latency_ms=[round(v) for v in latencies],
               decoded_rate=round(receiver.stats()["decodedRate"], 1))
        self.stop(daemon)


class AudioShare(Case):
    def test_a_tone_is_found_in_the_decoded_opus(self):
        shared = self.window("--x", "100", "--y", "100", "--width", "320", "--height", "180")
        with pulse_server() as env:
            tone = subprocess.Popen(["gst-launch-1.0", "-q", "audiotestsrc", "is-live=true",
                                     "freq=440", "volume=0.3", "!", "pulsesink"],
                                    env={**os.environ, **env}, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            try:
                receiver = self.receiver()
                daemon, _ = self.share(receiver, shared.id, "window", "--audio", "system", env=env)
                receiver.wait_stats(lambda s: s["audioSamples"] > 48000, "a second of audio")
                receiver.ask("audio-clear")
                receiver.wait_stats(lambda s: s["audioSamples"] > 48000 * 4, "more audio")
                tones = receiver.ask("tones 440 880")
                self.assertGreater(tones["seconds"], 1.5)
                self.assertGreater(tones["shares"]["440"], 0.5, tones)
                self.assertLess(tones["shares"]["880"], 0.02, tones)
                report(case="audio", shares=tones["shares"])
                self.stop(daemon)
            finally:
                tone.kill()
                tone.wait()


def main():
    suite_runner.list_groups_if_asked(sys.argv)
    parser = argparse.ArgumentParser()
    parser.add_argument("--receiver", required=True)
    parser.add_argument("--daemon", required=True)
    parser.add_argument("--standin", required=True, help="folder of the stand-in encoder plugin")
    parser.add_argument("--test-window", required=True)
    args, rest = parser.parse_known_args()
    OPTIONS.update(receiver=args.receiver, daemon=args.daemon, standin=args.standin,
                   test_window=args.test_window)
    OPTIONS["registries"] = tempfile.mkdtemp(prefix="tirn-receiver-registry-")
    try:
        code = suite_runner.run([sys.argv[0]] + rest)
    finally:
        shutil.rmtree(OPTIONS["registries"], ignore_errors=True)
    sys.exit(code)


if __name__ == "__main__":
    main()
