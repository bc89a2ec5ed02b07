#!/usr/bin/python3
"""tirn-check.exe under Wine, as a person runs it: the bundle and the check
kit unpacked side by side from dist/, the kit started with no arguments but
its report folder, run to its end within a bound.

Under Wine the daemon's probe and sources work, and the rest meets what Wine
lacks: no hardware H.264 encoder (so no capture to the kit's receiver, which
itself finds no H.264 decoder it can run), no D3DKMT GPU scheduling in
gdi32, no process-loopback audio (nor, here, an audio device), no WebView2
runtime. Each check must still end with
a status and a reason; the ones Wine can do pass, the others say
"unavailable" with what they found, none fails, and the kit exits 0.

usage: kit_wine_test.py --build DIR --dist DIR [unittest args...]
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

import dist
from dist import WINE_RUN

# The kit bounds itself to 170 s; Wine's start and the first plugin scan
# come on top. Past this the kit hangs, which fails the test.
KIT_TIMEOUT = 300

# What each check must end with under Wine, and a pattern its reason must
# match (the thing Wine lacks, named as the kit found it).
EXPECTED = {
    "probe": ("pass", r"the daemon answered; no usable hardware H\.264 encoder"),
    "sources": ("pass", r"monitor\(s\) and the kit's test window"),
    "window-capture": ("unavailable", r"^no usable hardware H\.264 encoder here \(tirncap-daemon "
                                      r"answered hw_unavailable"),
    "monitor-capture": ("unavailable", r"^no usable hardware H\.264 encoder here \(tirncap-daemon "
                                       r"answered hw_unavailable"),
    "capture-audio": ("unavailable", r"cannot play its test tone here: waveOutOpen failed|"
                                     r"^no usable hardware H\.264 encoder here"),
    "viewer-boost": ("unavailable", r"no D3DKMTSetProcessSchedulingPriorityClass"),
    "viewer-boost-elevated": ("unavailable", r"^not run: .*--elevated-boost"),
    "audio-helper": ("unavailable",
                     r"cannot play its test tone here: waveOutOpen failed|"
                     r"process loopback capture is not available on this system: "
                     r"\[tirn-audio\] Loopback client failed"),
    "hud": ("unavailable", r"WebView2 runtime is missing or cannot start here: tirnHUD could "
                           r"not start: .*WebView2 runtime"),
}


class KitUnderWine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Unpacked where a person's Downloads folder may be: under a name
        # outside every ANSI code page, which the kit must hand on intact.
        cls.tmp = tempfile.TemporaryDirectory(prefix="kit-Žofia-陳-")
        _, kit_folder = dist.unpack(cls.tmp.name)
        cls.report_dir = os.path.join(cls.tmp.name, "report")
        kit = os.path.join(kit_folder, "tirn-check.exe")
        started = time.monotonic()
        cls.kit = subprocess.run([WINE_RUN, kit, "--out", "Z:" + cls.report_dir.replace("/", "\\")],
                                 capture_output=True, text=True, timeout=KIT_TIMEOUT,
                                 stdin=subprocess.DEVNULL,
                                 # Wine reads the names in UTF-8 whatever the CI's locale.
                                 env={**os.environ, "LC_ALL": "C.UTF-8"})
        cls.seconds = time.monotonic() - started
        print(f"\ntirn-check under Wine: {cls.seconds:.1f} s wall time, exit "
              f"{cls.kit.returncode}\n{cls.kit.stdout}", file=sys.stderr)
        with open(os.path.join(cls.report_dir, "report.json")) as f:
            cls.report = json.load(f)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_exits_zero_with_no_failed_check(self):
        self.assertEqual(self.kit.returncode, 0, self.kit.stderr)
        self.assertEqual(self.report["summary"]["fail"], 0)

    def test_every_check_ends_with_its_status_and_reason(self):
        checks = {c["id"]: c for c in self.report["checks"]}
        self.assertEqual(list(checks), list(EXPECTED))
        for check_id, (status, reason) in EXPECTED.items():
            with self.subTest(check=check_id):
                check = checks[check_id]
                self.assertEqual(check["status"], status, check["reason"])
                self.assertRegex(check["reason"], reason)

    def test_the_table_names_every_check(self):
        for check_id, (status, _) in EXPECTED.items():
            self.assertRegex(self.kit.stdout, re.compile(rf"^{re.escape(check_id)}\s+{status}\s",
                                                         re.M))
        self.assertRegex(self.kit.stdout, r"2 passed, 0 failed, 7 unavailable in \d+ s")

    def test_the_receiver_runs_on_the_bundles_gstreamer(self):
        # It started from the kit's folder with the bundle's DLLs and said
        # which H.264 decoder it has, or why none runs here.
        checks = {c["id"]: c for c in self.report["checks"]}
        for check_id in ("window-capture", "monitor-capture"):
            with self.subTest(check=check_id):
                decoder = checks[check_id]["details"].get("receiver's H.264 decoder", "")
                self.assertRegex(decoder, r"^(d3d11h264dec|nvh264dec|qsvh264dec|avdec_h264|openh264dec|"
                                          r"none: no H\.264 decoder in this GStreamer can run here)",
                                 checks[check_id])

    def test_html_report_is_self_contained(self):
        with open(os.path.join(self.report_dir, "report.html"), encoding="utf-8") as f:
            html = f.read()
        for check_id in EXPECTED:
            self.assertIn(f'<tr id="{check_id}">', html)
        for external in ("<script", "<link", 'src="http'):
            self.assertNotIn(external, html)

    def test_stays_within_its_bound(self):
        self.assertLessEqual(self.report["durationMs"], 180_000)


if __name__ == "__main__":
    dist.main()
