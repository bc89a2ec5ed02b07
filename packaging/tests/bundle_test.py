#!/usr/bin/python3
"""The Windows release bundle as it leaves scripts/package-windows.sh: the
zips in dist/, checked from the outside.

Suites:
  Layout       the four programs where tirnApp starts them, the daemon's
               plugins and scanner, nothing test-only, every import shipped
               or part of Windows, the build's layout whole
  Notices      every shipped file under a component with its version and
               licence text
  Sums         SHA256SUMS inside each zip and beside them
  Reproducible a second packaging run gives the same zip bytes
  BundledRun   the daemon run from the unpacked zip under Wine: probe and
               sources answer (its DLLs, plugins and scanner are found where
               the bundle puts them)

usage: bundle_test.py --build DIR --dist DIR [unittest args...]
"""

import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

import dist
from dist import ROOT, WINE_RUN, bundle_name, open_zip

RUN_TIMEOUT = 300  # the first daemon run under Wine scans every plugin


class Layout(unittest.TestCase):
    def setUp(self):
        self.zip, self.top = open_zip()
        self.names = [n[len(self.top) + 1:] for n in self.zip.namelist()]

    def test_one_folder_with_the_four_programs_as_tirnapp_starts_them(self):
        self.assertTrue(all(n.startswith(self.top + "/") for n in self.zip.namelist()))
        for program in ("bin/tirncap-daemon.exe", "bin/tirnhud.exe", "bin/WebView2Loader.dll",
                        "bin/tirn-audio-helper.exe", "bin/tirn-viewer-boost.exe",
                        "libexec/gstreamer-1.0/gst-plugin-scanner.exe",
                        "THIRD-PARTY-NOTICES.txt", "SHA256SUMS", "README.txt"):
            self.assertIn(program, self.names)
        self.assertTrue(any(n.startswith("lib/gstreamer-1.0/") for n in self.names))

    def test_the_daemon_layout_ships_whole(self):
        layout = os.path.join(dist.ARGS.build, "capture-daemon", "layout")
        for dirpath, _, files in os.walk(layout):
            for f in files:
                rel = os.path.relpath(os.path.join(dirpath, f), layout).replace(os.sep, "/")
                self.assertIn(rel, self.names)
                if not rel.endswith(".exe"):  # the programs are stripped
                    with open(os.path.join(dirpath, f), "rb") as built:
                        self.assertEqual(self.zip.read(f"{self.top}/{rel}"), built.read(), rel)

    def test_nothing_test_only(self):
        for name in self.names:
            self.assertNotRegex(name.lower(), r"x264|standin|testshell|fake|_test")
        # The GPL encoder could also hide inside a DLL: no shipped file
        # carries x264's own identification string.
        for name in self.names:
            if name.endswith((".dll", ".exe")):
                self.assertNotIn(b"x264 - core", self.zip.read(f"{self.top}/{name}"), name)

    def test_every_import_is_shipped_or_windows(self):
        with tempfile.TemporaryDirectory() as tmp:
            bundle, kit = dist.unpack(tmp)
            result = subprocess.run(
                [sys.executable, os.path.join(ROOT, "packaging", "check_imports.py"), bundle, kit],
                capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stderr)

    def test_the_kit_ships_its_receiver_and_runs_on_the_bundles_gstreamer(self):
        kit, kit_top = open_zip(kit=True)
        names = sorted(n[len(kit_top) + 1:] for n in kit.namelist())
        self.assertEqual(names, ["SHA256SUMS", "THIRD-PARTY-NOTICES.txt", "tirn-check-receiver.exe",
                                 "tirn-check.exe"])
        # The receiver links the bundle's GStreamer (no copy of it in the
        # kit); tirn-check.exe itself needs none of it.
        with tempfile.TemporaryDirectory() as tmp:
            kit.extractall(tmp)
            listing = subprocess.run(["x86_64-w64-mingw32-objdump", "-p",
                                      os.path.join(tmp, kit_top, "tirn-check-receiver.exe")],
                                     check=True, capture_output=True, text=True).stdout
            self.assertIn("DLL Name: libgstreamer-1.0-0.dll", listing)
            self.assertIn("libgstwebrtc-1.0-0.dll", listing)
            self.assertIn("bin/libgstreamer-1.0-0.dll", self.names)
            listing = subprocess.run(["x86_64-w64-mingw32-objdump", "-p",
                                      os.path.join(tmp, kit_top, "tirn-check.exe")],
                                     check=True, capture_output=True, text=True).stdout
            self.assertNotIn("libgst", listing)

    def test_programs_carry_no_debug_information(self):
        for program in ("tirncap-daemon", "tirnhud", "tirn-audio-helper", "tirn-viewer-boost"):
            data = self.zip.read(f"{self.top}/bin/{program}.exe")
            self.assertNotIn(b".debug_info", data, program)


class Notices(unittest.TestCase):
    def setUp(self):
        self.zip, self.top = open_zip()
        self.text = self.zip.read(f"{self.top}/THIRD-PARTY-NOTICES.txt").decode("utf-8")

    def test_every_shipped_library_is_named(self):
        for name in self.zip.namelist():
            rel = name[len(self.top) + 1:]
            if rel.endswith(".dll") or (rel.endswith(".exe") and not rel.startswith("bin/tirn")):
                self.assertIn(rel, self.text)

    def test_components_with_versions_and_licence_texts(self):
        expected = {
            # component heading (with a version) -> a line of its licence text
            r"GStreamer \d+\.\d+": "GNU LESSER GENERAL PUBLIC LICENSE",
            r"GLib \d+\.\d+": "GNU LESSER GENERAL PUBLIC LICENSE",
            r"OpenSSL \d+\.\d+": "Apache License",
            r"libsrtp \d+\.\d+": "Redistribution and use in source and binary forms",
            r"Opus \d+\.\d+": "Redistribution and use in source and binary forms",
            r"libnice \d+\.\d+": "Mozilla Public License",
            r"curl \(libcurl\) \d+\.\d+": "Permission to use, copy, modify, and distribute",
            r"nghttp2 \(HTTP/2 library\) \d+\.\d+": "Permission is hereby granted",
            r"PCRE2 \d+\.\d+": "BSD",
            r"libffi \d+\.\d+": "Permission is hereby granted",
            r"zlib \S*\d+\.\d+": "warranty",
            r"mingw-w64 runtime .* \d+\.\d+": "",
            r"GCC runtime libraries .* \d+\.\d+": "GCC RUNTIME LIBRARY EXCEPTION",
            r"Microsoft Edge WebView2 loader \d+\.\d+": "Microsoft",
            r"Preact \d+\.\d+": "MIT",
        }
        for heading, licence in expected.items():
            self.assertTrue(re.search(r"^" + heading, self.text, re.M), heading)
            self.assertTrue(licence in self.text, f"{heading}: no \"{licence}\"")

    def test_lines_end_for_windows(self):
        raw = self.zip.read(f"{self.top}/THIRD-PARTY-NOTICES.txt")
        self.assertEqual(raw.count(b"\n"), raw.count(b"\r\n"))


class Sums(unittest.TestCase):
    def check_sums(self, zf, top):
        sums = zf.read(f"{top}/SHA256SUMS").decode()
        listed = {}
        for line in sums.splitlines():
            digest, name = line.split("  ", 1)
            listed[name] = digest
        files = {n[len(top) + 1:] for n in zf.namelist()} - {"SHA256SUMS"}
        self.assertEqual(set(listed), files)
        for name, digest in listed.items():
            self.assertEqual(hashlib.sha256(zf.read(f"{top}/{name}")).hexdigest(), digest, name)

    def test_inside_both_zips(self):
        self.check_sums(*open_zip())
        self.check_sums(*open_zip(kit=True))

    def test_beside_the_zips(self):
        with open(os.path.join(dist.ARGS.dist, "SHA256SUMS")) as f:
            lines = f.read().splitlines()
        self.assertEqual(len(lines), 2)
        for line in lines:
            digest, name = line.split("  ", 1)
            with open(os.path.join(dist.ARGS.dist, name), "rb") as z:
                self.assertEqual(hashlib.sha256(z.read()).hexdigest(), digest, name)


class Reproducible(unittest.TestCase):
    def test_a_second_run_gives_the_same_bytes(self):
        open_zip()
        with tempfile.TemporaryDirectory() as tmp:
            subprocess.run([os.path.join(ROOT, "scripts", "package-windows.sh"), "--build",
                            dist.ARGS.build, "--out", tmp], check=True, capture_output=True)
            for name in (bundle_name() + ".zip", bundle_name() + "-check.zip", "SHA256SUMS"):
                with open(os.path.join(dist.ARGS.dist, name), "rb") as a, \
                        open(os.path.join(tmp, name), "rb") as b:
                    self.assertTrue(a.read() == b.read(), f"{name} differs between two runs")


class BundledRun(unittest.TestCase):
    def run_bundled(self, folder, *args):
        exe = os.path.join(folder, "bin", "tirncap-daemon.exe")
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            status = subprocess.run([WINE_RUN, exe, *args], stdout=out, stderr=err,
                                    stdin=subprocess.DEVNULL, timeout=RUN_TIMEOUT).returncode
            out.seek(0)
            err.seek(0)
            return status, out.read().decode(), err.read().decode(errors="replace")

    def test_probe_and_sources_answer_from_the_unpacked_zip(self):
        with tempfile.TemporaryDirectory() as tmp:
            folder, _ = dist.unpack(tmp, kit=False)
            status, out, err = self.run_bundled(folder, "probe")
            self.assertEqual(status, 0, err)
            record = json.loads(out.strip().splitlines()[-1])
            self.assertEqual(record["event"], "probe")
            self.assertNotIn("error", record)
            # No stand-in on the bundle's path: the probe finds no encoder.
            self.assertEqual(record["available"], False)
            status, out, err = self.run_bundled(folder, "sources")
            self.assertEqual(status, 0, err)
            sources = json.loads(out.strip().splitlines()[-1])
            self.assertTrue(any(s["source_type"] == "monitor" for s in sources), out)


if __name__ == "__main__":
    dist.main()
