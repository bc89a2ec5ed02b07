#!/usr/bin/python3
"""tirn-check-receiver.exe under Wine, as the kit runs it: from its own
folder with the daemon's GStreamer DLLs on its DLL path, answering
tirncap-daemon.exe (Wine too, synthetic source, the test encoder). Wine's
Direct3D 11 offers no video decoding, so the receiver names the decoders it
could not run, and still receives the share and measures it by the
stream's own headers; "stop" deletes the session.

Run inside a private network namespace (tests/tools/netns-run.sh) with an
X server for Wine.

usage: receiver_wine_e2e.py --receiver EXE --daemon EXE --standin DIR
                            [unittest args...]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import suite_runner  # noqa: E402
from receiver_e2e import OPTIONS, TOKEN, Child, Receiver  # noqa: E402
from wine_session import WINE_RUN, WineSession  # noqa: E402

START_TIMEOUT = 240  # Wine's start and the first plugin scan
WAIT = 90


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


class WineReceiver(unittest.TestCase):
    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="tirn-receiver-wine-")
        self.children = []
        self.registry = os.path.join(self.workdir, "registry.bin")

    def tearDown(self):
        for child in reversed(self.children):
            child.close()
        shutil.rmtree(self.workdir, ignore_errors=True)

    def env(self, **extra):
        env = dict(os.environ)
        env.pop("GST_PLUGIN_PATH", None)
        env["GST_REGISTRY"] = windows_path(self.registry)
        env.update(extra)
        return env

    def test_share_received_and_measured_without_a_decoder(self):
        daemon_bin = os.path.dirname(OPTIONS["daemon"])
        receiver = Receiver(self.workdir, launcher=(WINE_RUN,), start_timeout=START_TIMEOUT,
                            env=self.env(WINEPATH=windows_path(daemon_bin), GST_DEBUG="2"))
        self.children.append(receiver)
        listening = receiver.listening
        self.assertTrue(listening["endpoint"].startswith("http://127.0.0.1:"), listening)
        self.assertIsNone(listening["decoder"])
        self.assertRegex(listening["decoderProblem"],
                         r"^no H\.264 decoder in this GStreamer can run here; not registered: "
                         r"d3d11h264dec, nvh264dec, qsvh264dec")
        err = open(os.path.join(self.workdir, "daemon.err"), "ab")
        self.addCleanup(err.close)
        daemon = Child([WINE_RUN, OPTIONS["daemon"], "capture", "--whip-server",
                        f"http://127.0.0.1:{listening['port']}", "--token", TOKEN, "--channel", "kit",
                        "--synthetic", "--width", "320", "--height", "240", "--fps", "15"],
                       env=self.env(TIRNCAP_STUN_SERVER="", GST_PLUGIN_PATH=windows_path(OPTIONS["standin"])),
                       err=err)
        self.children.append(daemon)
        ready = daemon.lines.until(lambda r: r.get("event") in ("ready", "error", "stopped"),
                                   START_TIMEOUT, "the daemon's ready")
        self.assertEqual(ready.get("event"), "ready", ready)
        stats = receiver.wait_stats(lambda s: s["videoFrames"] >= 15, "15 received pictures", WAIT)
        self.assertTrue(stats["session"])
        self.assertEqual((stats["streamWidth"], stats["streamHeight"]), (320, 240))
        self.assertEqual(stats["decodedFrames"], 0)
        self.assertEqual(stats["mediaError"], "")
        daemon.send("stop\n")
        stopped = daemon.lines.until(lambda r: r.get("event") == "stopped", WAIT, "stopped")
        self.assertEqual(stopped, {"event": "stopped", "reason": "stdin"})
        receiver.wait_stats(lambda s: not s["session"], "the session deleted", WAIT)


def main():
    suite_runner.list_groups_if_asked(sys.argv)
    parser = argparse.ArgumentParser()
    parser.add_argument("--receiver", required=True)
    parser.add_argument("--daemon", required=True)
    parser.add_argument("--standin", required=True)
    args, rest = parser.parse_known_args()
    OPTIONS.update(receiver=args.receiver, daemon=args.daemon, standin=args.standin)
    with WineSession(START_TIMEOUT, WAIT):
        code = suite_runner.run([sys.argv[0]] + rest)
    sys.exit(code)


if __name__ == "__main__":
    main()
