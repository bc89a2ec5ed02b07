#!/usr/bin/python3
"""tirncap-daemon.exe under Wine: the Windows build, run from its install
layout (GStreamer's DLLs and plugins beside it), checked from the outside
like tirnApp sees it: records on standard output, log lines on standard
error, exit codes.

Suites:
  Cli            --version, --help, usage errors (exit 2)
  Probe          Wine's DXGI adapters, with and without the test encoder
  Sources        Wine's monitor and a window it shows, under the X server
  Stack          what the shipped plugins were built with (read from the
                 DLLs: Wine cannot register the elements that need them)
  NativeCapture  screen capture, which Wine cannot do (see the test), and
                 what the daemon does with a screen source built without
                 Windows Graphics Capture
  Publish        a synthetic capture with the test encoder, published to
                 the aiortc WHIP ingest; run it inside a private network
                 namespace (tests/tools/netns-run.sh): ICE skips loopback, so
                 the peers meet on the namespace's veth pair and nothing
                 leaves it. The STUN setting is empty for the same reason.

Wine runs through cmake/wine-run.sh (prefix TIRN_WINEPREFIX) and needs an X
server (DISPLAY); scripts/test.sh runs everything under one xvfb-run.

usage: capture_wine_e2e.py --daemon EXE --standin DIR --screen-standin DIR
                           [unittest args...]
"""

import argparse
import contextlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from capture_e2e import OPTIONS, TOKEN, Daemon, Ingest, daemon_env, media_sections  # noqa: E402
from process_support import playing_tone, pulse_server  # noqa: E402
import suite_runner  # noqa: E402
from wine_session import WINE_RUN, WineSession  # noqa: E402

# Upper bounds for waits, generous because Wine starts slowly on a shared
# machine and the first run of a registry file scans every plugin. A wait
# that runs out fails the test; nothing here measures speed.
RUN_TIMEOUT = 240
START_TIMEOUT = 240
FRAME_TIMEOUT = 90
EXIT_TIMEOUT = 60

# What Wine 8's DXGI offers on the test X server (Mesa's software OpenGL):
# one adapter, named after the card Wine picks for a Direct3D 11 capable
# renderer it does not know. (Real Windows lists its GPUs; its "Microsoft
# Basic Render Driver" is flagged software and left out.)
WINE_ADAPTERS = ["NVIDIA GeForce GTX 470"]


def windows_path(path):
    """The path as the Windows program sees it (Wine maps Z: to /)."""
    return "Z:" + path.replace("/", "\\")


def run_daemon(args, encoder=False, timeout=RUN_TIMEOUT, extra_env=None):
    """Runs the daemon to its end: (exit code, stdout text, stderr text).

    The output goes to files, not pipes: a Wine system program the daemon
    happens to start first (the desktop, when a window test's program has
    not started it yet) inherits its standard handles and outlives it, and a
    pipe would not reach its end until that program does."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        code = subprocess.run([WINE_RUN, OPTIONS["daemon"]] + args, stdin=subprocess.DEVNULL,
                              stdout=out, stderr=err, timeout=timeout,
                              env=daemon_env(encoder, extra_env, windows_path)).returncode
        out.seek(0)
        err.seek(0)
        return code, out.read().decode("utf-8", "replace"), err.read().decode("utf-8", "replace")


def records(stdout):
    return [json.loads(line) for line in stdout.split("\n") if line]


class Cli(unittest.TestCase):
    def test_version_and_help(self):
        code, out, err = run_daemon(["--version"])
        self.assertEqual(code, 0, err)
        self.assertIn("tirncap-daemon", out)
        self.assertIn("1.0.0", out)
        # Plain line feeds: the Windows runtime must not turn them into CR LF.
        self.assertNotIn("\r", out)

        code, out, err = run_daemon(["capture", "--help"])
        self.assertEqual(code, 0, err)
        for text in ("--whip-server", "WHIP_SERVER", "--exclude-pid", "Use synthetic test frames"):
            self.assertIn(text, out)
        self.assertNotIn("--server", out.replace("--whip-server", ""))

    def test_usage_errors_exit_2(self):
        required = ["--whip-server", "http://127.0.0.1:9/", "--token", "t", "--channel", "c"]
        cases = [
            ("no subcommand", []),
            ("unknown subcommand", ["film"]),
            ("missing token", ["capture", "--whip-server", "http://127.0.0.1:9/", "--channel", "c"]),
            ("negative width", ["capture", *required, "--width", "-5"]),
            ("fps beyond 32 bits", ["capture", *required, "--fps", "4294967296"]),
            ("flag with a value", ["capture", *required, "--synthetic", "true"]),
        ]
        for name, args in cases:
            with self.subTest(name):
                code, out, err = run_daemon(args)
                self.assertEqual(code, 2, err)
                self.assertEqual(out, "")
                self.assertTrue(err.strip(), "the parser says why on standard error")


class Probe(unittest.TestCase):
    def test_without_hardware_encoder(self):
        code, out, err = run_daemon(["probe"])
        self.assertEqual(code, 0, err)
        (record,) = records(out)
        self.assertEqual(record["event"], "probe")
        self.assertEqual((record["available"], record["hardware"], record["encoder"], record["codec"]),
                         (False, False, None, "h264"))
        # The adapters Wine's DXGI offers, the first as the one in use.
        self.assertEqual(record["adapters"], WINE_ADAPTERS)
        self.assertEqual(record["adapter"], WINE_ADAPTERS[0])
        self.assertEqual(list(record), sorted(record))
        self.assertNotIn("\r", out)

    def test_with_the_test_encoder(self):
        code, out, err = run_daemon(["probe"], encoder=True)
        self.assertEqual(code, 0, err)
        (record,) = records(out)
        self.assertEqual((record["available"], record["hardware"], record["encoder"]),
                         (True, True, "nvd3d11h264enc"))


@contextlib.contextmanager
def notepad(title):
    """A window Wine shows on the X server while the block runs: notepad,
    with a title of its own."""
    workdir = tempfile.mkdtemp(prefix="tirncap-wine-")
    document = os.path.join(workdir, title + ".txt")
    with open(document, "w") as f:
        f.write("tirn\n")
    process = subprocess.Popen([WINE_RUN, "notepad", windows_path(document)],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        yield
    finally:
        process.kill()
        process.wait()
        shutil.rmtree(workdir, ignore_errors=True)


def sources_until(test, found):
    """The daemon's `sources` list, asked again until `found(list)` holds
    (bounded; the last list either way)."""
    listing = None
    deadline = time.monotonic() + RUN_TIMEOUT
    while time.monotonic() < deadline:
        code, out, err = run_daemon(["sources"])
        test.assertEqual(code, 0, err)
        test.assertEqual(out.count("\n"), 1, out)
        listing = json.loads(out)
        if found(listing):
            break
        time.sleep(2)
    return listing


class Sources(unittest.TestCase):
    def test_monitor_and_a_window(self):
        title = "tirn-sources-%d" % os.getpid()
        with notepad(title):
            listing = sources_until(self, lambda found: any(title in s["name"] for s in found))
            monitors = [s for s in listing if s["source_type"] == "monitor"]
            windows = [s for s in listing if s["source_type"] == "window"]
            # The X server's one screen (xvfb-run -s "-screen 0 1280x800x24").
            self.assertEqual(len(monitors), 1, listing)
            monitor = monitors[0]
            self.assertEqual((monitor["x"], monitor["y"], monitor["width"], monitor["height"]),
                             (0, 0, 1280, 800))
            self.assertRegex(monitor["name"], r"^Monitor: .+ \(1280x800\)$")
            mine = [w for w in windows if title in w["name"]]
            self.assertEqual(len(mine), 1, listing)
            self.assertTrue(mine[0]["name"].startswith("Window: "), mine)
            self.assertGreater(mine[0]["width"], 0)
            self.assertGreater(mine[0]["id"], 0)
            for source in listing:
                self.assertEqual(list(source), ["id", "name", "source_type", "x", "y", "width", "height"])


class Stack(unittest.TestCase):
    def plugin(self, name):
        layout = os.path.dirname(os.path.dirname(OPTIONS["daemon"]))
        with open(os.path.join(layout, "lib", "gstreamer-1.0", name), "rb") as f:
            return f.read()

    def test_screen_capture_has_windows_graphics_capture(self):
        # d3d11screencapturesrc registers the "wgc" capture API and
        # window-handle only when built with Graphics Capture; the frame pool
        # is activated by its class name (UTF-16). A stack without it ships
        # a DLL with neither.
        dll = self.plugin("libgstd3d11.dll")
        for marker in (b"\0wgc\0", b"\0window-handle\0", b"\0monitor-handle\0",
                       "Windows.Graphics.Capture.Direct3D11CaptureFramePool".encode("utf-16-le"),
                       "Windows.Graphics.Capture.GraphicsCaptureItem".encode("utf-16-le")):
            self.assertIn(marker, dll)


class NativeCapture(unittest.TestCase):
    def test_screen_capture_fails_before_start(self):
        # Wine 8 has no desktop duplication or graphics capture, and its
        # Direct3D 11 does not bring up GStreamer's D3D11 elements: the
        # screen source cannot be created, for a monitor as for a window
        # (whose Graphics Capture the shipped plugin has: see Stack), so the
        # build fails before the pipeline plays: no record, exit 1, the error
        # chain on stderr. (On Windows 10 1903 and later the source is
        # created and a window is captured alone, through Graphics Capture.)
        for what, source in (("primary monitor", []), ("a window", ["--source", "197422", "--source-type", "window"])):
            with self.subTest(what):
                code, out, err = run_daemon(["capture", "--whip-server", "http://127.0.0.1:9/", "--token", TOKEN,
                                             "--channel", "1", *source], encoder=True)
                self.assertEqual(code, 1, err)
                self.assertEqual(out, "")
                self.assertIn("[main] Starting native capture (encoder=nvd3d11h264enc)", err)
                self.assertIn("Error: Failed to create GStreamer pipeline\n\nCaused by:\n"
                              "    0: Failed to build video source branch\n"
                              "    1: Failed to create d3d11screencapturesrc (GStreamer >= 1.28.4?)\n", err)

    def test_window_capture_without_graphics_capture_is_refused(self):
        # A d3d11screencapturesrc as GStreamer builds it without Windows
        # Graphics Capture (tests/standin/screen_standin.c, beside the test
        # encoder, with a registry file of their own) cannot take a window:
        # set anyway, it would stream the whole primary monitor. The daemon
        # refuses before it builds the pipeline, as for a source that cannot
        # start: an "error" record naming what is missing, "stopped", exit 0;
        # nothing plays.
        plugins = ";".join(windows_path(d) for d in (OPTIONS["standin"], OPTIONS["screen_standin"]))
        registry = windows_path(os.path.join(OPTIONS["registries"], "screen.bin"))
        code, out, err = run_daemon(["capture", "--whip-server", "http://127.0.0.1:9/", "--token", TOKEN,
                                     "--channel", "1", "--source", "197422", "--source-type", "window"],
                                    encoder=True, extra_env={"GST_PLUGIN_PATH": plugins, "GST_REGISTRY": registry})
        self.assertEqual(code, 0, err)
        self.assertEqual(records(out), [
            {"code": "pipeline_error", "event": "error",
             "message": "Cannot capture just the window: d3d11screencapturesrc has no window-handle "
                        "and no capture-api \"wgc\" (Windows Graphics Capture)"},
            {"event": "stopped", "reason": "pipeline_error"}])
        self.assertNotIn("window-handle=", err)
        self.assertNotIn("Pipeline set to Playing", err)


class Publish(unittest.TestCase):
    ctest_labels = ("netns",)

    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="tirncap-wine-e2e-")
        self.children = []

    def tearDown(self):
        for child in reversed(self.children):
            try:
                child.kill() if isinstance(child, Daemon) else child.close()
            except AssertionError:
                pass
        shutil.rmtree(self.workdir, ignore_errors=True)

    def ingest(self):
        ingest = Ingest(self.workdir)
        self.children.append(ingest)
        return ingest

    def daemon(self, args, **kwargs):
        daemon = Daemon(self.workdir, args, launcher=(WINE_RUN,), host_path=windows_path, **kwargs)
        self.children.append(daemon)
        return daemon

    def publish(self, ingest, width, height, fps, *extra, extra_env=None):
        return self.daemon(["--whip-server", ingest.server, "--token", TOKEN, "--channel", "42",
                            "--synthetic", "--width", str(width), "--height", str(height),
                            "--fps", str(fps), *extra], extra_env=extra_env)

    def stop_and_check(self, ingest, daemon, post):
        daemon.send("stop\n")
        records_, code = daemon.finish(EXIT_TIMEOUT)
        self.assertEqual(code, 0, daemon.stderr())
        self.assertEqual([r["event"] for r in records_], ["ready", "stopped"])
        self.assertEqual(records_[-1], {"event": "stopped", "reason": "stdin"})
        # The session was deleted where the server said it lives.
        delete = ingest.wait("delete", timeout=EXIT_TIMEOUT)
        self.assertEqual((delete["path"], delete["auth"], delete["status"]), (post["location"], True, 200))

    def test_video_reaches_the_peer_at_size_and_rate(self):
        width, height, fps = 320, 240, 15
        ingest = self.ingest()
        daemon = self.publish(ingest, width, height, fps)
        ready = daemon.wait("ready", START_TIMEOUT)
        self.assertEqual(ready, {"codec": "h264", "encoder": "nvd3d11h264enc", "event": "ready",
                                 "native": False, "platform": "windows"})
        post = ingest.wait("post")
        self.assertEqual(post["path"], "/whip/42")
        # Decoded frames at the requested size; the ingest reports the first
        # and then every tenth. Forty frames must take about 40/fps seconds:
        # far more frames would mean the requested rate was not applied, far
        # fewer that frames are lost (the bounds leave room for a loaded
        # machine).
        first = ingest.wait("video_frame", width=width, height=height)
        start = time.monotonic()
        later = ingest.lines.wait(lambda r: r.get("event") == "video_frame" and r["n"] >= first["n"] + 40,
                                  FRAME_TIMEOUT, "forty more frames")
        rate = (later["n"] - first["n"]) / (time.monotonic() - start)
        self.assertEqual((later["width"], later["height"]), (width, height))
        self.assertLess(rate, fps * 1.5, "frames came faster than the requested rate")
        self.assertGreater(rate, fps * 0.3, "frames came far slower than the requested rate")
        self.stop_and_check(ingest, daemon, post)

    def test_per_process_audio_without_process_loopback_goes_on_without_audio(self):
        # A window share asks for the window's own process tree, a monitor
        # share for everything but tirnApp's: both are our own process-
        # loopback source's. Wine 8 has no process loopback (it looks
        # "VAD\Process_Loopback" up as a device and answers "File not
        # found"), so the source cannot open: the capture goes on without
        # audio, with the warning, rather than with the whole system's
        # audio, and never falls over.
        title = "tirn-audio-%d" % os.getpid()
        with notepad(title), pulse_server() as env:
            listing = sources_until(self, lambda found: any(title in s["name"] for s in found))
            (window,) = [s for s in listing if title in s["name"]]
            cases = [
                ("window share", ["--source", str(window["id"]), "--source-type", "window",
                                  "--exclude-pid", "4242"],
                 "[audio] TirnCapLoopbackSrc: per-window audio (include process tree PID "),
                ("monitor share leaving out tirnApp", ["--exclude-pid", "4242"],
                 "[audio] TirnCapLoopbackSrc: system audio excluding process tree PID 4242"),
            ]
            for name, extra, chosen in cases:
                with self.subTest(name):
                    ingest = self.ingest()
                    daemon = self.publish(ingest, 320, 180, 15, "--audio", "system", *extra,
                                          extra_env=env)
                    ready = daemon.wait("ready", START_TIMEOUT)
                    self.assertEqual(ready["event"], "ready")
                    post = ingest.wait("post")
                    ingest.wait("video_frame", width=320, height=180)
                    # The offer carries the video alone.
                    sections = media_sections(ingest.wait("offer")["sdp"])
                    self.assertEqual([section[0].split()[0] for section in sections], ["video"])
                    err = daemon.stderr()
                    self.assertIn(chosen, err)
                    self.assertIn("[pipeline] Audio branch setup failed (continuing without audio): "
                                  "Per-process audio is not available (process loopback needs Windows "
                                  "10 build 20348 or later): Loopback client failed: File not found.",
                                  err)
                    self.assertIn("[pipeline] Pipeline set to Playing (audio=false)", err)
                    self.assertNotIn("Using wasapisrc", err)
                    self.assertNotIn("Audio branch added successfully", err)
                    self.stop_and_check(ingest, daemon, post)

    def test_system_audio_from_wines_wasapi(self):
        # Whole-system audio, no process tree named: wasapisrc's loopback.
        # A private PulseAudio server whose default sink plays a test tone;
        # Wine's WASAPI plays through it.
        #
        # Wine 8's WASAPI opens the output for loopback but refuses the
        # capture client (AUDCLNT_E_WRONG_ENDPOINT_TYPE) once the pipeline
        # plays: the branch was built, so the source's stream error on the
        # bus ends the run like any pipeline error: one "error" record,
        # "stopped", exit code 0, and nothing published. (On Windows the
        # loopback records what the default output plays: "ready", and Opus
        # in 10 ms frames beside the video; the check kit shows it there.)
        with pulse_server() as env, playing_tone(env):
            ingest = self.ingest()
            daemon = self.publish(ingest, 320, 180, 15, "--audio", "system", extra_env=env)
            records_, code = daemon.finish(START_TIMEOUT)
            self.assertEqual(code, 0, daemon.stderr())
            self.assertEqual(records_, [
                {"code": "pipeline_error", "event": "error", "message": "Internal data stream error."},
                {"event": "stopped", "reason": "pipeline_error"}])
            err = daemon.stderr()
            self.assertIn("[audio] Using wasapisrc (WASAPI loopback)", err)
            self.assertNotIn("TirnCapLoopbackSrc", err)
            self.assertIn("[pipeline] Audio branch added successfully", err)
            self.assertIn('[gst] Error from "/GstPipeline:tirncap/GstWasapiSrc:audio-src"', err)


def main():
    suite_runner.list_groups_if_asked(sys.argv)
    parser = argparse.ArgumentParser()
    parser.add_argument("--daemon", required=True, help="tirncap-daemon.exe in its install layout")
    parser.add_argument("--standin", required=True, help="folder of the test encoder plugin")
    parser.add_argument("--screen-standin", required=True,
                        help="folder of the stand-in screen source plugin")
    args, rest = parser.parse_known_args()
    OPTIONS["daemon"] = args.daemon
    OPTIONS["standin"] = args.standin
    OPTIONS["screen_standin"] = args.screen_standin
    registries = tempfile.mkdtemp(prefix="tirncap-wine-registry-")
    OPTIONS["registries"] = registries
    try:
        with WineSession(RUN_TIMEOUT, EXIT_TIMEOUT):
            code = suite_runner.run([sys.argv[0]] + rest)
    finally:
        shutil.rmtree(registries, ignore_errors=True)
    sys.exit(code)


if __name__ == "__main__":
    main()
