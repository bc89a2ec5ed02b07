#!/usr/bin/python3
"""End-to-end tests of tirncap-daemon's capture: the daemon runs as a child
process with the stand-in hardware encoder against the WHIP ingest server of
tests/tools/whip-ingest, and its records, exit code and the media the ingest
decoded are checked.

Run inside a private network namespace (tests/tools/netns-run.sh): ICE skips
loopback, so the peers meet on the namespace's veth pair and no packet can
reach a real interface. The STUN setting is empty for the same reason.

usage: capture_e2e.py --daemon PATH --standin DIR [unittest args...]
"""

import argparse
import json
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import suite_runner  # noqa: E402
from process_support import playing_tone, pulse_server, quit_and_stop, stop as stop_process  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(HERE))
INGEST = os.path.join(ROOT, "tests", "tools", "whip-ingest", "ingest.py")
CHROMIUM_INGEST = os.path.join(ROOT, "tests", "tools", "whip-ingest", "chromium_ingest.py")
PULSE = os.path.join(ROOT, "tests", "tools", "pulse-server.sh")
TOKEN = "e2e-secret"
# The bundle OpenSSL and curl read by default: the system's trust.
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
WAYLAND_REFUSAL = ("Wayland sessions are not supported: screen capture needs an X11 session "
                   "(an X server reachable through DISPLAY)")

# Upper bounds for waits: generous, because CI machines are shared. A wait
# that runs out fails the test; nothing here measures speed.
START_TIMEOUT = 90
FRAME_TIMEOUT = 30
EXIT_TIMEOUT = 30
POST_TIMEOUT_CASE = 40  # the daemon gives a silent server 15 s

OPTIONS = {}


class Lines:
    """Collects the JSON lines a child writes to one pipe, on a thread."""

    def __init__(self, stream):
        self.queue = queue.Queue()
        self.seen = []
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        for raw in stream:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            try:
                self.queue.put(json.loads(line))
            except ValueError:
                self.queue.put({"unparsed": line})
        self.queue.put(None)

    def wait(self, predicate, timeout, what):
        """The first record (seen earlier or arriving within `timeout`) that
        matches; fails the test when the stream ends or time runs out."""
        for record in self.seen:
            if predicate(record):
                return record
        deadline = time.monotonic() + timeout
        while True:
            record = self._next(deadline, f"timed out waiting for {what}")
            if record is None:
                raise AssertionError(f"stream ended before {what}; last records: {self.seen[-5:]}")
            if predicate(record):
                return record

    def drain(self, timeout):
        """Everything up to the end of the stream."""
        deadline = time.monotonic() + timeout
        while self._next(deadline, "stream did not end") is not None:
            pass
        return self.seen

    def _next(self, deadline, timed_out):
        """The next record, kept in `seen`, or None at the end of the stream
        (which stays ended for the next call); fails with `timed_out` at the
        deadline."""
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"{timed_out}; last records: {self.seen[-5:]}")
            try:
                record = self.queue.get(timeout=left)
            except queue.Empty:
                continue
            if record is None:
                self.queue.put(None)
                return None
            self.seen.append(record)
            return record


class Ingest:
    """The aiortc ingest, or with `browser` the one whose answering side is
    headless Chromium (`hide_ips` keeps Chromium's mDNS host candidates)."""

    def __init__(self, workdir, fail="none", token=TOKEN, tls=None, browser=False, hide_ips=False, timings=False):
        if browser:
            command = [CHROMIUM_INGEST, "--token", token, "--every", "10"] + (["--hide-ips"] if hide_ips else [])
        else:
            extra = ["--tls-cert", tls[0], "--tls-key", tls[1]] if tls else []
            extra += ["--timings"] if timings else []
            command = [INGEST, "--token", token, "--fail", fail, "--every", "10"] + extra
        with open(os.path.join(workdir, "ingest.err"), "ab") as err:
            self.proc = subprocess.Popen(["/usr/bin/python3"] + command, stdout=subprocess.PIPE, stderr=err)
        self.lines = Lines(self.proc.stdout)
        listening = self.lines.wait(lambda r: r.get("event") == "listening", START_TIMEOUT, "ingest start")
        self.port = listening["port"]
        self.server = ("https" if tls else "http") + f"://127.0.0.1:{self.port}/"

    def wait(self, event, timeout=FRAME_TIMEOUT, **fields):
        return self.lines.wait(
            lambda r: r.get("event") == event and all(r.get(k) == v for k, v in fields.items()),
            timeout,
            f"ingest {event} {fields}",
        )

    def status(self):
        with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/status", timeout=EXIT_TIMEOUT) as response:
            return json.load(response)

    def events(self, event):
        """Records of one kind read so far (complete only after close())."""
        return [r for r in self.lines.seen if r.get("event") == event]

    def close(self):
        stop_process(self.proc, signal.SIGINT, EXIT_TIMEOUT)
        self.lines.drain(EXIT_TIMEOUT)
        self.proc.stdout.close()


def daemon_env(encoder, extra_env=None, host_path=str):
    """The daemon's environment: no STUN server, and with `encoder` the
    stand-in encoder on the plugin path. `host_path` writes a path of this
    machine the way the daemon reads it."""
    env = dict(os.environ)
    env["TIRNCAP_STUN_SERVER"] = ""
    env.pop("GST_PLUGIN_PATH", None)
    # A registry file of our own per plugin set: the stand-in must not leak
    # into runs that must not see it, nor into the user's registry.
    registry = os.path.join(OPTIONS["registries"], "standin.bin" if encoder else "plain.bin")
    env["GST_REGISTRY"] = host_path(registry)
    if encoder:
        env["GST_PLUGIN_PATH"] = host_path(OPTIONS["standin"])
    env.update(extra_env or {})
    return env


class Daemon:
    """A running capture, its records read on a thread. `launcher` is a
    command that runs the daemon (e.g. Wine's), `host_path` as in
    daemon_env."""

    def __init__(self, workdir, args, encoder=True, extra_env=None, launcher=(), host_path=str):
        self.stderr_path = os.path.join(workdir, "daemon.err")
        with open(self.stderr_path, "wb") as err:
            self.proc = subprocess.Popen(
                [*launcher, OPTIONS["daemon"], "capture"] + args,
                stdin=subprocess.PIPE,
                stdout=subprocess.PIPE,
                stderr=err,
                env=daemon_env(encoder, extra_env, host_path),
            )
        self.records = Lines(self.proc.stdout)

    def wait(self, event, timeout=START_TIMEOUT):
        try:
            return self.records.wait(lambda r: r.get("event") == event, timeout, f"daemon {event}")
        except AssertionError as failure:
            # Its log lines say how far it got.
            raise AssertionError(f"{failure}; the end of its stderr:\n{self.stderr()[-4000:]}") from None

    def send(self, text):
        self.proc.stdin.write(text.encode())
        self.proc.stdin.flush()

    def finish(self, timeout=EXIT_TIMEOUT):
        """All records and the exit code."""
        try:
            code = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError(f"daemon did not exit; stderr:\n{self.stderr()}")
        return self.records.drain(timeout), code

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for stream in (self.proc.stdin, self.proc.stdout):
            try:
                stream.close()
            except (OSError, ValueError):
                pass


def capture_args(server, *extra, channel="42"):
    return ["--whip-server", server, "--token", TOKEN, "--channel", channel, "--synthetic", *extra]


class Case(unittest.TestCase):
    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="tirncap-e2e-")
        self.children = []

    def tearDown(self):
        for child in reversed(self.children):
            try:
                if isinstance(child, Daemon):
                    child.kill()
                else:
                    child.close()
            except AssertionError:
                pass
        shutil.rmtree(self.workdir, ignore_errors=True)

    def ingest(self, **kwargs):
        ingest = Ingest(self.workdir, **kwargs)
        self.children.append(ingest)
        return ingest

    def daemon(self, args, **kwargs):
        daemon = Daemon(self.workdir, args, **kwargs)
        self.children.append(daemon)
        return daemon

    def assertStoppedOnce(self, records, reason):
        events = [r.get("event") for r in records]
        self.assertEqual(events.count("stopped"), 1, records)
        self.assertEqual(records[-1], {"event": "stopped", "reason": reason})


class Lifecycle(Case):
    def test_publish_then_each_way_of_stopping(self):
        # (name, requested size, expected decoded size, how to stop, reason)
        cases = [
            ("stop line in capitals with spaces", ["--width", "640", "--height", "360"], (640, 360),
             lambda d: d.send("  STOP  \n"), "stdin"),
            ("stop with CRLF after an ignored line", ["--width", "320", "--height", "240"], (320, 240),
             lambda d: d.send("stop now\r\nstop\r\n"), "stdin"),
            ("end of input after an ignored line", ["--width", "480", "--height", "270"], (480, 270),
             lambda d: (d.send("stop now\n"), d.proc.stdin.close()), "stdin_eof"),
            ("interrupt", ["--width", "352", "--height", "288"], (352, 288),
             lambda d: d.proc.send_signal(signal.SIGINT), "signal"),
        ]
        for name, size_args, (width, height), stop, reason in cases:
            with self.subTest(name):
                ingest = self.ingest()
                daemon = self.daemon(capture_args(ingest.server, "--fps", "30", *size_args))
                ready = daemon.wait("ready")
                self.assertEqual(
                    ready, {"codec": "h264", "encoder": "nvd3d11h264enc", "event": "ready",
                            "native": False, "platform": "linux"})
                # Real frames at the requested size reached the peer.
                ingest.wait("video_frame", width=width, height=height)
                post = ingest.wait("post")
                self.assertEqual(post["path"], "/whip/42")
                stop(daemon)
                records, code = daemon.finish()
                self.assertEqual(code, 0, daemon.stderr())
                self.assertStoppedOnce(records, reason)
                self.assertEqual([r["event"] for r in records], ["ready", "stopped"])
                # The session was deleted where the server said it lives.
                delete = ingest.wait("delete", timeout=5)
                self.assertEqual((delete["path"], delete["auth"], delete["status"]),
                                 (post["location"], True, 200))
                self.assertIn("[main] shutting down (reason=%s)..." % reason, daemon.stderr())
                ingest.close()

    def test_stop_while_the_post_is_answered_still_deletes_the_session(self):
        # The server takes 500 ms to answer; the stop comes 100 ms after the
        # POST arrived. The session the answer creates must not be left on
        # the server.
        ingest = self.ingest(fail="slow-answer:500")
        daemon = self.daemon(capture_args(ingest.server))
        ingest.wait("post_arrived", timeout=START_TIMEOUT)
        time.sleep(0.1)
        daemon.send("stop\n")
        records, code = daemon.finish()
        self.assertEqual(code, 0, daemon.stderr())
        self.assertStoppedOnce(records, "stdin")
        self.assertNotIn("error", [r.get("event") for r in records], records)
        ingest.wait("delete", timeout=5, status=200)

    def test_no_hardware_encoder_answers_fallback_only(self):
        daemon = self.daemon(capture_args("http://127.0.0.1:9/"), encoder=False)
        records, code = daemon.finish()
        self.assertEqual(code, 0)
        self.assertEqual(records, [{"codec": "h264", "event": "hw_unavailable",
                                    "fallback": "chromium_getdisplaymedia", "reason": "no_hw_h264_encoder"}])
        self.assertIn("[main] No hardware H.264 encoder", daemon.stderr())

    def test_native_capture_without_an_x_server_fails_before_start(self):
        # (name, session environment, records, the causes after "Failed to build video source branch")
        no_x = {"DISPLAY": "", "WAYLAND_DISPLAY": "", "XDG_SESSION_TYPE": ""}
        refusal = {"code": "unsupported_session", "event": "error", "message": WAYLAND_REFUSAL}
        cases = [
            ("no session at all", no_x, [],
             "    1: Failed to list the X11 monitors\n    2: XOpenDisplay\n    3: cannot open display \"\"\n"),
            ("Wayland socket, no X server", {**no_x, "WAYLAND_DISPLAY": "wayland-0"}, [refusal],
             "    1: %s\n" % WAYLAND_REFUSAL),
            ("Wayland session whose DISPLAY leads nowhere",
             {**no_x, "XDG_SESSION_TYPE": "wayland", "DISPLAY": ":97"}, [refusal], "    1: %s\n" % WAYLAND_REFUSAL),
        ]
        for name, env, expected, causes in cases:
            with self.subTest(name):
                daemon = self.daemon(["--whip-server", "http://127.0.0.1:9/", "--token", TOKEN, "--channel", "1"],
                                     extra_env=env)
                records, code = daemon.finish()
                self.assertEqual(code, 1)
                self.assertEqual(records, expected)
                self.assertIn("Error: Failed to create GStreamer pipeline\n\nCaused by:\n"
                              "    0: Failed to build video source branch\n" + causes, daemon.stderr())

    def test_pipeline_error_ends_the_run(self):
        # The encoder refuses a 1x1 picture once data flows: an error on the bus.
        ingest = self.ingest()
        daemon = self.daemon(capture_args(ingest.server, "--width", "1", "--height", "1"))
        records, code = daemon.finish()
        self.assertEqual(code, 0, daemon.stderr())
        errors = [r for r in records if r.get("event") == "error"]
        self.assertEqual(len(errors), 1, records)
        self.assertEqual(errors[0]["code"], "pipeline_error")
        self.assertTrue(errors[0]["message"])
        self.assertStoppedOnce(records, "pipeline_error")
        self.assertIn("[gst] Error from \"/GstPipeline:tirncap/", daemon.stderr())

    def test_audio_from_test_tone_reaches_the_peer(self):
        if not os.path.exists(PULSE):
            self.skipTest("no PulseAudio test server script")
        # A private PulseAudio server whose default sink plays a test tone;
        # the daemon captures that sink's monitor.
        with pulse_server() as env, playing_tone(env):
            ingest = self.ingest()
            daemon = self.daemon(capture_args(ingest.server, "--audio", "system", "--width", "320",
                                              "--height", "180"), extra_env=env)
            daemon.wait("ready")
            ingest.wait("track", kind="audio")
            # Opus in 10 ms frames: 480 samples at 48 kHz.
            ingest.wait("audio_frame", samples=480)
            ingest.wait("video_frame", width=320, height=180)
            daemon.send("stop\n")
            records, code = daemon.finish()
            self.assertEqual(code, 0)
            self.assertStoppedOnce(records, "stdin")
            self.assertIn("[pipeline] Audio branch added successfully", daemon.stderr())


class FrameTiming(Case):
    def test_stamped_frames_arrive_with_ordered_sender_times(self):
        # The latency benchmark's measuring chain: the stand-in stamps each
        # picture, the payloader carries the stamp, the ingest finds it.
        ingest = self.ingest(timings=True)
        daemon = self.daemon(capture_args(ingest.server, "--width", "320", "--height", "180", "--fps", "30"),
                             extra_env={"TIRN_STANDIN_STAMP": "1"})
        daemon.wait("ready")
        ingest.wait("video_frame", n=20)
        with urllib.request.urlopen(f"http://127.0.0.1:{ingest.port}/timings", timeout=EXIT_TIMEOUT) as response:
            frames = json.load(response)["frames"]
        self.assertGreaterEqual(len(frames), 10, frames)
        for frame in frames:
            # capture, source branch exit, encoder in, encoder out, arrival
            self.assertEqual(len(frame), 5, frame)
            self.assertEqual(frame, sorted(frame))
        # The source branch's exit was noted, not filled in from the capture.
        self.assertTrue(any(f[1] > f[0] for f in frames), frames[:3])
        # One stamp per picture, in the order taken: a stamp comes again only
        # right after itself, when one picture was sent twice (the frame
        # repeat on a starved machine), never later. The stamp maps the
        # picture's clock time to the wall clock as it passes, so the two
        # sendings of one picture may differ by a few microseconds; pictures
        # are a frame interval (33 ms here) apart.
        slack_us = 1000
        captures = [f[0] for f in frames]
        for earlier, later in zip(captures, captures[1:]):
            self.assertGreaterEqual(later, earlier - slack_us, captures)
        pictures = 1 + sum(1 for earlier, later in zip(captures, captures[1:]) if later - earlier > slack_us)
        self.assertGreaterEqual(pictures, 10, captures)
        daemon.send("stop\n")
        records, code = daemon.finish()
        self.assertEqual(code, 0, daemon.stderr())


class WhipFailures(Case):
    def test_each_failure_gives_one_error_and_whip_failed(self):
        # (ingest failure mode, token, expected error record without "event", session deleted at stop)
        cases = [
            ("status:401:  denied  ", TOKEN,
             {"code": "whip_rejected", "status": 401, "message": "WHIP POST failed: HTTP 401 — denied"}, False),
            ("none", "wrong-token",
             {"code": "whip_rejected", "status": 401, "message": "WHIP POST failed: HTTP 401 — unauthorized"}, False),
            ("status:401: \n ", TOKEN,
             {"code": "whip_rejected", "status": 401, "message": "WHIP POST failed: HTTP 401"}, False),
            ("status:202", TOKEN,
             {"code": "whip_rejected", "status": 202, "message": "WHIP POST failed: HTTP 202"}, False),
            ("status:500:" + "x" * 300, TOKEN,
             {"code": "whip_rejected", "status": 500, "message": "WHIP POST failed: HTTP 500 — " + "x" * 200}, False),
            ("not-sdp", TOKEN,
             {"code": "whip_bad_answer", "message": "the answer is not SDP: Failed to parse buffer"}, True),
            ("refused-sdp", TOKEN, {"code": "whip_bad_answer", "prefix": "webrtcbin refused the answer: "}, True),
            # A refusal whose body never arrives whole is still that refusal.
            ("status-cut:401", TOKEN,
             {"code": "whip_rejected", "status": 401, "message": "WHIP POST failed: HTTP 401"}, False),
            ("status-cut:500", TOKEN,
             {"code": "whip_rejected", "status": 500, "message": "WHIP POST failed: HTTP 500"}, False),
        ]
        for fail, token, expected, deleted in cases:
            with self.subTest(fail[:40]):
                ingest = self.ingest(fail=fail, token=TOKEN)
                args = capture_args(ingest.server)
                args[args.index("--token") + 1] = token
                daemon = self.daemon(args)
                records, code = daemon.finish()
                self.assertEqual(code, 0, daemon.stderr())
                self.assertEqual(len(records), 2, records)
                error = records[0]
                self.assertEqual(error["event"], "error")
                for key, value in expected.items():
                    if key == "prefix":
                        self.assertTrue(error["message"].startswith(value), error)
                    else:
                        self.assertEqual(error[key], value)
                if "status" not in expected:
                    self.assertNotIn("status", error)
                self.assertStoppedOnce(records, "whip_failed")
                if deleted:
                    # The server had created the session: the stop removes it.
                    ingest.wait("delete", timeout=5, status=404)
                ingest.close()
                if not deleted:
                    self.assertEqual(ingest.events("delete"), [])

    def test_unreachable_server(self):
        cases = [
            ("nothing listens", lambda: "http://127.0.0.1:9/", "WHIP POST failed: "),
            ("token with a line break", None, "WHIP POST failed: invalid value for header Authorization"),
        ]
        for name, server, prefix in cases:
            with self.subTest(name):
                if server is None:
                    ingest = self.ingest()
                    args = capture_args(ingest.server)
                    args[args.index("--token") + 1] = "a\r\nX-Injected: 1"
                else:
                    args = capture_args(server())
                daemon = self.daemon(args)
                records, code = daemon.finish()
                self.assertEqual(code, 0)
                self.assertEqual(records[0]["code"], "whip_unreachable", records)
                self.assertTrue(records[0]["message"].startswith(prefix), records[0])
                self.assertNotIn("status", records[0])
                self.assertStoppedOnce(records, "whip_failed")
                if server is None:
                    ingest.close()
                    self.assertEqual(ingest.events("post"), [])

    def test_untrusted_certificate_is_refused(self):
        # A server whose certificate no public root vouches for: the offer
        # must not be handed over.
        cert, key = os.path.join(self.workdir, "cert.pem"), os.path.join(self.workdir, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", key, "-out", cert], check=True, capture_output=True, timeout=START_TIMEOUT)
        ingest = self.ingest(tls=(cert, key))
        daemon = self.daemon(capture_args(ingest.server))
        records, code = daemon.finish()
        self.assertEqual(code, 0)
        self.assertEqual(records[0]["code"], "whip_unreachable", records)
        self.assertIn("certificate", records[0]["message"])
        self.assertStoppedOnce(records, "whip_failed")
        ingest.close()  # every line it wrote is read once it has exited
        self.assertEqual(ingest.events("post"), [])

    def test_private_root_the_system_trusts_is_refused(self):
        # A root an administrator (or malware) added to the system's bundle
        # vouches for the server: Python's default trust accepts it, the
        # daemon, which trusts only its built-in public roots, must not.
        ca_key, ca_cert = os.path.join(self.workdir, "ca.key"), os.path.join(self.workdir, "ca.pem")
        key, csr, cert = (os.path.join(self.workdir, n) for n in ("srv.key", "srv.csr", "srv.pem"))
        ext = os.path.join(self.workdir, "san.ext")
        with open(ext, "w") as f:
            f.write("subjectAltName=IP:127.0.0.1\n")
        for command in (
            ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=tirn test root",
             "-keyout", ca_key, "-out", ca_cert],
            ["req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", csr],
            ["x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key, "-CAcreateserial", "-days", "1",
             "-extfile", ext, "-out", cert],
        ):
            subprocess.run(["openssl", *command], check=True, capture_output=True, timeout=START_TIMEOUT)
        bundle = os.path.join(self.workdir, "system-bundle.crt")
        with open(SYSTEM_BUNDLE, "rb") as system, open(ca_cert, "rb") as extra, open(bundle, "wb") as out:
            out.write(system.read() + b"\n" + extra.read())
        # The bundle replaces the system's for these processes only: a mount
        # namespace of their own.
        launcher = ["unshare", "-m", "sh", "-c", 'mount --bind "$0" "$1" && shift && exec "$@"',
                    bundle, SYSTEM_BUNDLE]
        ingest = self.ingest(tls=(cert, key))
        probe = subprocess.run(
            [*launcher, "/usr/bin/python3", "-c",
             "import sys, urllib.request; urllib.request.urlopen(sys.argv[1], timeout=10)",
             f"https://127.0.0.1:{ingest.port}/status"], capture_output=True, timeout=START_TIMEOUT)
        self.assertEqual(probe.returncode, 0, probe.stderr.decode())
        daemon = self.daemon(capture_args(ingest.server), launcher=launcher)
        records, code = daemon.finish()
        self.assertEqual(code, 0)
        self.assertEqual(records[0]["code"], "whip_unreachable", records)
        self.assertIn("certificate", records[0]["message"])
        self.assertStoppedOnce(records, "whip_failed")
        ingest.close()
        self.assertEqual(ingest.events("post"), [])

    def test_silent_server_times_out(self):
        ingest = self.ingest(fail="hang")
        daemon = self.daemon(capture_args(ingest.server))
        records, code = daemon.finish(timeout=POST_TIMEOUT_CASE)
        self.assertEqual(code, 0)
        self.assertEqual(records[0]["code"], "whip_unreachable", records)
        self.assertStoppedOnce(records, "whip_failed")

    def test_location_forms(self):
        # (ingest mode, DELETE path expected at the ingest, or None for no DELETE)
        cases = [
            ("location-relative", "/whip/resource/"),
            ("location-full", "/whip/resource/"),
            ("no-location", None),
            ("location-bad-bytes", None),
        ]
        for fail, delete_prefix in cases:
            with self.subTest(fail):
                ingest = self.ingest(fail=fail)
                daemon = self.daemon(capture_args(ingest.server, "--width", "320", "--height", "180"))
                daemon.wait("ready")
                daemon.send("stop\n")
                records, code = daemon.finish()
                self.assertEqual(code, 0)
                self.assertStoppedOnce(records, "stdin")
                ingest.close()
                deletes = ingest.events("delete")
                if delete_prefix is None:
                    self.assertEqual(deletes, [])
                else:
                    self.assertEqual(len(deletes), 1, deletes)
                    self.assertTrue(deletes[0]["path"].startswith(delete_prefix), deletes)
                    self.assertEqual(deletes[0]["status"], 200)


# Lines of a media section that differ between any two sessions whatever
# the encoder does: addresses, ICE credentials, certificate, stream ids.
SESSION_LINES = re.compile(r"^(c=|a=candidate|a=end-of-candidates|a=ice-|a=fingerprint|a=ssrc|a=msid|"
                           r"a=rtcp:|a=setup)")


def media_sections(sdp):
    """The offer's media sections without session-specific lines; the port of
    the m= line goes too (it is the default candidate's)."""
    sections = []
    for section in sdp.replace("\r\n", "\n").split("\nm=")[1:]:
        lines = section.strip("\n").split("\n")
        first = re.sub(r"^(\w+) \d+ ", r"\1 PORT ", lines[0])
        sections.append([first] + [line for line in lines[1:] if not SESSION_LINES.match(line)])
    return sections


class Offer(Case):
    def publish(self, delay_ms, *extra):
        """One publish to an ingest of its own with the stand-in holding its
        first frame back for `delay_ms`; returns the offer it received."""
        ingest = self.ingest()
        daemon = self.daemon(capture_args(ingest.server, "--width", "320", "--height", "180", *extra),
                             extra_env={"TIRN_STANDIN_FIRST_OUTPUT_DELAY_MS": str(delay_ms)})
        daemon.wait("ready")
        daemon.send("stop\n")
        records, code = daemon.finish()
        self.assertEqual(code, 0, daemon.stderr())
        self.assertEqual([r["event"] for r in records], ["ready", "stopped"])
        return ingest.wait("offer")["sdp"]

    def test_media_sections_do_not_depend_on_encoder_timing(self):
        slow = self.publish(500)
        fast = self.publish(0)
        self.assertEqual(media_sections(slow), media_sections(fast))
        video, = [s for s in media_sections(slow) if s[0].startswith("video")]
        fmtp = [line for line in video if line.startswith("a=fmtp:")]
        self.assertEqual(len(fmtp), 1, video)
        for parameter in ("packetization-mode=1", "profile-level-id=42e01f", "level-asymmetry-allowed=1"):
            self.assertIn(parameter, fmtp[0])
        self.assertIn("a=sendonly", video)
        self.assertTrue(any(re.match(r"a=rtpmap:\d+ H264/90000$", line) for line in video), video)

    def test_audio_section_is_send_only_opus(self):
        if not os.path.exists(PULSE):
            self.skipTest("no PulseAudio test server script")
        with pulse_server() as env:
            offers = []
            for delay in (500, 0):
                ingest = self.ingest()
                daemon = self.daemon(capture_args(ingest.server, "--audio", "system", "--width", "320",
                                                  "--height", "180"),
                                     extra_env={**env, "TIRN_STANDIN_FIRST_OUTPUT_DELAY_MS": str(delay)})
                daemon.wait("ready")
                daemon.send("stop\n")
                daemon.finish()
                offers.append(ingest.wait("offer")["sdp"])
            self.assertEqual(media_sections(offers[0]), media_sections(offers[1]))
            audio, = [s for s in media_sections(offers[0]) if s[0].startswith("audio")]
            self.assertIn("a=sendonly", audio)
            self.assertTrue(any(re.match(r"a=rtpmap:111 OPUS/48000/2$", line, re.IGNORECASE) for line in audio),
                            audio)
            fmtp = [line for line in audio if line.startswith("a=fmtp:111")]
            self.assertEqual(len(fmtp), 1, audio)
            self.assertIn("minptime=10", fmtp[0])

    def test_fifty_publishes_in_a_row_are_all_accepted(self):
        # The slower stand-in: the case that used to be refused now and then.
        ingest = self.ingest()
        for run in range(50):
            with self.subTest(run=run):
                daemon = self.daemon(capture_args(ingest.server, "--width", "320", "--height", "180"),
                                     extra_env={"TIRN_STANDIN_FIRST_OUTPUT_DELAY_MS": "500"})
                daemon.wait("ready")
                daemon.send("stop\n")
                records, code = daemon.finish()
                self.assertEqual((code, [r["event"] for r in records]), (0, ["ready", "stopped"]),
                                 daemon.stderr()[-2000:])
                self.children.remove(daemon)
        ingest.close()
        self.assertEqual([p["status"] for p in ingest.events("post")], [201] * 50)


class HostileAnswers(Case):
    def test_each_broken_answer_gives_one_clear_error(self):
        # (ingest mode, expected code, expected message or prefix, session deleted at stop)
        cases = [
            ("error-bad-utf8", "whip_rejected", "WHIP POST failed: HTTP 400 — refused \ufffd\ufffd by \ufffd( policy",
             False),
            ("answer-bad-utf8", "whip_bad_answer", "webrtcbin refused the answer: ", True),
            ("huge-answer", "whip_bad_answer", "the answer is too large: more than 1048576 bytes", True),
            ("reject-video", "whip_bad_answer", "the answer rejects the video section", True),
            ("no-video-codec", "whip_bad_answer", "the answer carries no usable video codec (H264/90000)", True),
            ("error-control-bytes", "whip_rejected",
             "WHIP POST failed: HTTP 400 — denied\x1b[2J\x1b[31m red\ufffdnul\x07 bell\ufffd", False),
        ]
        for fail, code, message, deleted in cases:
            with self.subTest(fail):
                ingest = self.ingest(fail=fail)
                daemon = self.daemon(capture_args(ingest.server))
                records, exit_code = daemon.finish()
                self.assertEqual(exit_code, 0, daemon.stderr())
                self.assertEqual(len(records), 2, records)
                error = records[0]
                self.assertEqual((error["event"], error["code"]), ("error", code), error)
                self.assertTrue(error["message"].startswith(message), error)
                self.assertNotIn("status", error) if code != "whip_rejected" else self.assertEqual(error["status"], 400)
                self.assertStoppedOnce(records, "whip_failed")
                err = daemon.stderr()
                # Whatever the server sent, the log holds no raw control byte
                # but the line ends.
                self.assertFalse(re.search(r"[\x00-\x08\x0b-\x1f\x7f]", err), repr(err[-500:]))
                if fail == "error-control-bytes":
                    self.assertIn("denied\\x1b[2J\\x1b[31m red", err)
                if deleted:
                    ingest.wait("delete", timeout=10)
                ingest.close()
                if not deleted:
                    self.assertEqual(ingest.events("delete"), [])


def candidate_addresses(sdp):
    return [line.split()[4] for line in sdp.replace("\r\n", "\n").split("\n") if line.startswith("a=candidate:")]


class ChromiumReceiver(Case):
    """The same publish against a second, independent WebRTC stack: libwebrtc
    in headless Chromium answers, decodes and reports through getStats()."""

    RATE_WINDOW_S = 3.0

    def decoded_rate(self, ingest):
        """Frames per second decoded over a few seconds, from the page's counters."""
        first = ingest.status()
        time.sleep(self.RATE_WINDOW_S)
        last = ingest.status()
        return (last["video_frames"] - first["video_frames"]) / (last["stats_at"] - first["stats_at"])

    def test_video_decoded_at_the_requested_size_and_rate(self):
        # (name, Chromium hides its host addresses, width, height, fps)
        cases = [
            ("host addresses shown", False, 640, 360, 30),
            ("host addresses behind mDNS names", True, 320, 180, 15),
        ]
        for name, hide_ips, width, height, fps in cases:
            with self.subTest(name):
                ingest = self.ingest(browser=True, hide_ips=hide_ips)
                daemon = self.daemon(capture_args(ingest.server, "--fps", str(fps), "--width", str(width),
                                                  "--height", str(height)))
                daemon.wait("ready")
                # The answer carries names nothing here resolves, or plain addresses.
                addresses = candidate_addresses(ingest.wait("answer")["sdp"])
                self.assertTrue(addresses)
                self.assertEqual(all(a.endswith(".local") for a in addresses), hide_ips, addresses)
                self.assertEqual(ingest.wait("track", kind="video")["codec"], "video/H264")
                ingest.wait("video_frame", width=width, height=height)
                ingest.lines.wait(lambda r: r.get("event") == "video_frame" and r["n"] >= fps, FRAME_TIMEOUT,
                                  "a second of decoded frames")
                rate = self.decoded_rate(ingest)
                self.assertTrue(0.5 * fps <= rate <= 1.3 * fps, f"{rate:.1f} fps decoded of {fps}")
                self.assertEqual(ingest.status()["state"], "connected")
                daemon.send("stop\n")
                records, code = daemon.finish()
                self.assertEqual(code, 0, daemon.stderr())
                self.assertEqual([r["event"] for r in records], ["ready", "stopped"])
                self.assertEqual(ingest.wait("delete", timeout=10)["status"], 200)
                ingest.close()

    def test_test_tone_decoded_as_opus(self):
        if not os.path.exists(PULSE):
            self.skipTest("no PulseAudio test server script")
        with pulse_server() as env, playing_tone(env):
            ingest = self.ingest(browser=True)
            daemon = self.daemon(capture_args(ingest.server, "--audio", "system", "--width", "320",
                                              "--height", "180"), extra_env=env)
            daemon.wait("ready")
            self.assertEqual(ingest.wait("track", kind="audio")["codec"].lower(), "audio/opus")
            ingest.wait("video_frame", width=320, height=180)
            # A second of 48 kHz audio that Chromium decoded rather than
            # concealed, and it is not silence: the tone arrived.
            status = ingest.lines.wait(
                lambda r: r.get("event") == "audio_frame" and r["samples"] - r["concealed"] >= 48000,
                FRAME_TIMEOUT, "a second of decoded audio")
            self.assertGreater(status["level"], 0.01, status)
            daemon.send("stop\n")
            records, code = daemon.finish()
            self.assertEqual(code, 0, daemon.stderr())
            self.assertStoppedOnce(records, "stdin")


# --- Real screen capture on X11 (run under tests/tools/with-xvfb.sh --wm) ---

# Colours of the test window's quadrants; H.264 at these sizes keeps flat
# areas within a few levels, the margin covers chroma subsampling.
RED, GREEN, BLUE, WHITE, BLACK, COVER = (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255), (0, 0, 0), (255, 255, 0)
COLOUR_MARGIN = 48
PICTURE_TIMEOUT = 20


class Picture:
    """One decoded picture from the ingest (a binary PPM)."""

    def __init__(self, data):
        magic, size, depth, self.rgb = data.split(b"\n", 3)
        if magic != b"P6" or depth != b"255":
            raise AssertionError(f"not a PPM picture: {data[:20]!r}")
        self.width, self.height = (int(v) for v in size.split())

    def at(self, x, y):
        i = (int(y) * self.width + int(x)) * 3
        return tuple(self.rgb[i:i + 3])

    def save(self, path):
        with open(path, "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (self.width, self.height) + self.rgb)


def close_to(rgb, expected):
    return all(abs(a - b) <= COLOUR_MARGIN for a, b in zip(rgb, expected))


def quadrant_points(x0, y0, w, h):
    """Sample points of the test window's quadrants (clear of the moving
    band) for a window shown at (x0, y0) with size w x h, and their colours."""
    return [((x0 + w / 4, y0 + h / 5), RED), ((x0 + 3 * w / 4, y0 + h / 5), GREEN),
            ((x0 + w / 4, y0 + 4 * h / 5), BLUE), ((x0 + 3 * w / 4, y0 + 4 * h / 5), WHITE)]


def block_position(picture, x0, y0, w, h):
    """Left edge of the black block in the window's band, or None."""
    y = int(y0 + h / 2)
    for x in range(int(x0), int(x0 + w)):
        if close_to(picture.at(x, y), BLACK):
            return x
    return None


class TestWindow:
    """tirncap_test_window as a child; commands wait until the X server has them."""

    def __init__(self, *args):
        self.proc = subprocess.Popen([OPTIONS["test_window"], *args], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE)
        self.lines = Lines(self.proc.stdout)
        self.id = self.lines.wait(lambda r: r.get("event") == "mapped", START_TIMEOUT, "test window")["window"]
        self.commands = 0

    def do(self, command):
        self.commands += 1
        n = self.commands
        self.proc.stdin.write((command + "\n").encode())
        self.proc.stdin.flush()
        self.lines.wait(lambda r: r.get("event") == "done" and r.get("n") == n, START_TIMEOUT, command)

    def close(self):
        quit_and_stop(self.proc, EXIT_TIMEOUT)


def run_tool(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True, timeout=START_TIMEOUT).stdout


def sources():
    return json.loads(run_tool(OPTIONS["daemon"], "sources"))


def source_entry(source_id):
    entry, = [s for s in sources() if s["id"] == source_id]
    return entry


def native_args(server, source, source_type, *extra):
    return ["--whip-server", server, "--token", TOKEN, "--channel", "7", "--source", str(source),
            "--source-type", source_type, "--fps", "30", *extra]


class X11Case(Case):
    ctest_labels = ("x11",)

    def setUp(self):
        super().setUp()
        if not os.environ.get("DISPLAY") or not OPTIONS.get("test_window"):
            self.skipTest("needs an X server (with-xvfb.sh) and --test-window")

    def window(self, *args):
        window = TestWindow(*args)
        self.children.append(window)
        return window

    def picture(self, ingest):
        """The last decoded picture, None before the first."""
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{ingest.port}/frame", timeout=EXIT_TIMEOUT) as response:
                return Picture(response.read())
        except urllib.error.HTTPError as error:
            if error.code == 404:
                return None
            raise

    def wait_picture(self, ingest, predicate, what, timeout=PICTURE_TIMEOUT):
        """The first decoded picture for which predicate holds, polled; the
        last one is saved beside the test's files when none does."""
        deadline = time.monotonic() + timeout
        picture = None
        while time.monotonic() < deadline:
            picture = self.picture(ingest) or picture
            if picture is not None and predicate(picture):
                return picture
            time.sleep(0.2)
        path = os.path.join(OPTIONS.get("keep", self.workdir), f"{self.id()}-last.ppm")
        if picture is not None:
            picture.save(path)
        raise AssertionError(f"no picture showed {what} within {timeout} s (last one: {path})")

    def assertShowsWindow(self, picture, x0, y0, w, h):
        for (x, y), colour in quadrant_points(x0, y0, w, h):
            self.assertTrue(close_to(picture.at(x, y), colour), f"{picture.at(x, y)} at {x},{y}, wanted {colour}")

    def shows_window(self, x0, y0, w, h):
        return lambda p: all(close_to(p.at(x, y), c) for (x, y), c in quadrant_points(x0, y0, w, h))

    def frame_rate(self, ingest, seconds=3.0):
        first = ingest.status()
        time.sleep(seconds)
        last = ingest.status()
        return (last["video_frames"] - first["video_frames"]) / seconds

    def share(self, ingest, source, source_type, *extra):
        daemon = self.daemon(native_args(ingest.server, source, source_type, *extra))
        self.assertEqual(daemon.wait("ready"), {"codec": "h264", "encoder": "nvd3d11h264enc", "event": "ready",
                                                "native": True, "platform": "linux"})
        return daemon

    def stop(self, daemon):
        daemon.send("stop\n")
        records, code = daemon.finish()
        self.assertEqual(code, 0, daemon.stderr()[-3000:])
        self.assertStoppedOnce(records, "stdin")


def screen_pixel(x, y):
    """The X server's own picture at one point (what a person sees)."""
    out = run_tool("convert", f"x:root[1x1+{x}+{y}]", "-depth", "8", "txt:-")
    match = re.search(r"\((\d+),(\d+),(\d+)", out.splitlines()[-1])
    return tuple(int(v) for v in match.groups())


class X11Window(X11Case):
    def test_window_is_shared_at_its_size_with_its_own_picture(self):
        shared = self.window("--x", "300", "--y", "200", "--width", "640", "--height", "360", "--fps", "30")
        # A plain yellow window stacked over the shared one's red quadrant.
        cover = self.window("--x", "330", "--y", "230", "--width", "160", "--height", "90", "--colour", "ffff00")
        ingest = self.ingest()
        daemon = self.share(ingest, shared.id, "window")
        # Decoded at the window's own size: the window, not the desktop around it.
        ingest.wait("video_frame", width=640, height=360)
        picture = self.wait_picture(ingest, self.shows_window(0, 0, 640, 360), "the window's quadrants")
        for x, y, colour in ((2, 2, RED), (637, 2, GREEN), (2, 357, BLUE), (637, 357, WHITE)):
            self.assertTrue(close_to(picture.at(x, y), colour), (x, y, picture.at(x, y)))
        # Where the yellow window covers it on screen, the capture still shows
        # the shared window's own picture (it is read from its Composite pixmap).
        s, c = source_entry(shared.id), source_entry(cover.id)
        cx, cy = c["x"] + c["width"] // 2, c["y"] + c["height"] // 2
        # (The window manager stacks and the cover paints in their own time
        # on a busy machine: wait for it, bounded.)
        deadline = time.monotonic() + 15
        while not close_to(screen_pixel(cx, cy), COVER) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertTrue(close_to(screen_pixel(cx, cy), COVER), "the cover is not on top on screen")
        self.assertTrue(close_to(picture.at(cx - s["x"], cy - s["y"]), RED), picture.at(cx - s["x"], cy - s["y"]))
        # The block in the band moves from picture to picture.
        first = block_position(picture, 0, 0, 640, 360)
        self.assertIsNotNone(first)
        self.wait_picture(ingest, lambda p: block_position(p, 0, 0, 640, 360) not in (None, first), "the block move")
        # The pointer over the white quadrant is drawn into the picture: dark
        # pixels right below its hot spot, where the window itself is white.
        hx, hy = 500, 300
        run_tool("xdotool", "mousemove", str(s["x"] + hx), str(s["y"] + hy))

        def pointer_drawn(p):
            box = [p.at(hx + dx, hy + dy) for dx in range(0, 8) for dy in range(0, 14)]
            return sum(1 for rgb in box if max(rgb) < 100) >= 8

        self.wait_picture(ingest, pointer_drawn, "the pointer")
        self.stop(daemon)

    def test_resize_unmap_and_map_during_capture(self):
        shared = self.window("--x", "200", "--y", "150", "--width", "640", "--height", "360", "--fps", "30")
        ingest = self.ingest()
        daemon = self.share(ingest, shared.id, "window")
        self.wait_picture(ingest, self.shows_window(0, 0, 640, 360), "the window")
        # Narrower window: still 640x360 pictures, the window scaled into the
        # middle with black borders left and right.
        shared.do("resize 320 360")
        centred = self.shows_window(160, 0, 320, 360)
        picture = self.wait_picture(
            ingest, lambda p: centred(p) and all(close_to(p.at(x, y), BLACK) for x in (40, 600) for y in (90, 270)),
            "the resized window, centred between black borders")
        self.assertEqual((picture.width, picture.height), (640, 360))
        # Larger window: scaled down into the same box.
        shared.do("resize 1280 720")
        self.wait_picture(ingest, self.shows_window(0, 0, 640, 360), "the enlarged window, scaled down")
        # Unmapped (minimised): the stream goes on with the last picture.
        shared.do("still")
        shared.do("unmap")
        time.sleep(0.5)
        frozen = block_position(self.wait_picture(ingest, lambda p: True, "a picture"), 0, 0, 640, 360)
        rate = self.frame_rate(ingest)
        self.assertTrue(6 <= rate <= 14, f"{rate:.1f} fps while unmapped")
        self.assertEqual(block_position(self.picture(ingest), 0, 0, 640, 360), frozen)
        # Mapped again and moving: the capture follows it again.
        shared.do("map")
        shared.do("animate")
        self.wait_picture(ingest, lambda p: block_position(p, 0, 0, 640, 360) not in (None, frozen),
                          "the block move after the map")
        status = ingest.status()
        self.assertEqual((status["width"], status["height"]), (640, 360))
        self.stop(daemon)

    def test_frame_rate_follows_the_window(self):
        # (name, window options, decoded frames per second allowed) at --fps 30.
        # A still window is repeated at the frame repeat's floor of 10/s.
        cases = [
            ("still window", ["--still"], (6, 14)),
            ("window moving at 30/s", ["--fps", "30"], (15, 36)),
        ]
        for name, options, (low, high) in cases:
            with self.subTest(name):
                shared = self.window("--x", "100", "--y", "100", "--width", "320", "--height", "180", *options)
                ingest = self.ingest()
                daemon = self.share(ingest, shared.id, "window")
                ingest.lines.wait(lambda r: r.get("event") == "video_frame" and r["n"] >= 20, FRAME_TIMEOUT,
                                  "the first frames")
                rate = self.frame_rate(ingest)
                self.assertTrue(low <= rate <= high, f"{rate:.1f} fps decoded")
                self.stop(daemon)
                ingest.close()
                shared.close()

    def test_closed_window_ends_the_capture(self):
        shared = self.window("--x", "100", "--y", "100", "--width", "320", "--height", "180")
        ingest = self.ingest()
        daemon = self.share(ingest, shared.id, "window")
        ingest.wait("video_frame", width=320, height=180)
        shared.close()
        records, code = daemon.finish()
        self.assertEqual(code, 0, daemon.stderr()[-3000:])
        self.assertEqual(records[1:], [
            {"code": "pipeline_error", "event": "error", "message": "The shared window was closed."},
            {"event": "stopped", "reason": "pipeline_error"}])
        # The session was deleted at the stop.
        self.assertEqual(ingest.wait("delete", timeout=10)["status"], 200)

    def test_unknown_source_fails_before_start(self):
        # (source, type, the cause after "Failed to build video source branch")
        cases = [
            ("12345", "window", "Failed to find the window to share\n    2: no shareable X11 window 0x3039"),
            ("999", "monitor", "Failed to find the monitor to share\n    2: no X11 monitor with id 999"),
        ]
        for source, source_type, cause in cases:
            with self.subTest(source_type):
                daemon = self.daemon(native_args("http://127.0.0.1:9/", source, source_type))
                records, code = daemon.finish()
                self.assertEqual((code, records), (1, []))
                self.assertIn("    0: Failed to build video source branch\n    1: " + cause, daemon.stderr())


class X11Monitor(X11Case):
    def setUp(self):
        super().setUp()
        # Two RandR monitors side by side on the one Xvfb screen.
        run_tool("xrandr", "--setmonitor", "tirn-left", "960/254x1080/286+0+0", "screen")
        run_tool("xrandr", "--setmonitor", "tirn-right", "960/254x1080/286+960+0", "none")
        self.addCleanup(subprocess.run, ["xrandr", "--delmonitor", "tirn-right"], capture_output=True)
        self.addCleanup(subprocess.run, ["xrandr", "--delmonitor", "tirn-left"], capture_output=True)

    def test_chosen_monitor_arrives_with_its_size_and_content(self):
        monitors = [s for s in sources() if s["source_type"] == "monitor"]
        self.assertEqual([(m["x"], m["width"], m["height"]) for m in monitors], [(0, 960, 1080), (960, 960, 1080)])
        right = monitors[1]
        shared = self.window("--x", "1300", "--y", "400", "--width", "400", "--height", "300")
        w = source_entry(shared.id)
        # (source id, window's place in that monitor's picture or None when it is not on it)
        cases = [
            (right["id"], (w["x"] - 960, w["y"])),
            (0, None),  # the monitor at 0,0: the left one
        ]
        for source, place in cases:
            with self.subTest(source=source):
                ingest = self.ingest()
                daemon = self.share(ingest, source, "monitor")
                ingest.wait("video_frame", width=960, height=1080)
                if place is None:
                    # Only the desktop: nothing of the window's picture.
                    picture = self.wait_picture(ingest, lambda p: True, "a picture")
                    for (x, y), colour in quadrant_points(w["x"] - 960, w["y"], 400, 300):
                        self.assertFalse(close_to(picture.at(x, y), colour), (x, y))
                else:
                    self.wait_picture(ingest, self.shows_window(*place, 400, 300), "the window on the monitor")
                self.stop(daemon)
                ingest.close()


class X11Browser(X11Case):
    def test_browser_decodes_a_shared_window(self):
        shared = self.window("--x", "200", "--y", "200", "--width", "640", "--height", "360", "--fps", "30")
        ingest = self.ingest(browser=True)
        daemon = self.share(ingest, shared.id, "window")
        self.assertEqual(ingest.wait("track", kind="video")["codec"], "video/H264")
        ingest.wait("video_frame", width=640, height=360)
        ingest.lines.wait(lambda r: r.get("event") == "video_frame" and r["n"] >= 30, FRAME_TIMEOUT,
                          "a second of decoded frames")
        self.assertEqual(ingest.status()["state"], "connected")
        self.stop(daemon)


XWAYLAND_MONITOR_REFUSAL = ("Monitor capture is not supported in a Wayland session: its X server (Xwayland) "
                            "cannot read the screen; share a window of an X11 program, or log in to an X11 session")


class XwaylandSession(X11Case):
    """A Wayland desktop whose X11 programs run on Xwayland (with-sway.sh):
    the daemon captures through the X server DISPLAY names. sway runs as
    another user than the tests, so the server cannot attach the daemon's
    shared memory either."""

    ctest_labels = ("wayland",)

    def setUp(self):
        super().setUp()
        if os.environ.get("XDG_SESSION_TYPE") != "wayland" or not os.environ.get("WAYLAND_DISPLAY"):
            self.skipTest("needs a Wayland session with Xwayland (with-sway.sh)")

    def test_x11_window_is_shared_with_its_own_picture(self):
        shared = self.window("--width", "640", "--height", "360", "--fps", "30")
        # sway tiles the window: it is shared at the size it was given.
        w = source_entry(shared.id)
        ingest = self.ingest()
        daemon = self.share(ingest, shared.id, "window")
        ingest.wait("video_frame", width=w["width"], height=w["height"])
        picture = self.wait_picture(ingest, self.shows_window(0, 0, w["width"], w["height"]), "the window's quadrants")
        first = block_position(picture, 0, 0, w["width"], w["height"])
        self.assertIsNotNone(first)
        self.wait_picture(ingest, lambda p: block_position(p, 0, 0, w["width"], w["height"]) not in (None, first),
                          "the block move")
        self.stop(daemon)

    def test_monitor_is_refused_before_anything_is_published(self):
        monitors = [s for s in sources() if s["source_type"] == "monitor"]
        self.assertTrue(monitors and all("XWAYLAND" in m["name"] for m in monitors), monitors)
        for source in (0, monitors[0]["id"]):
            with self.subTest(source=source):
                ingest = self.ingest()
                daemon = self.daemon(native_args(ingest.server, source, "monitor"))
                records, code = daemon.finish()
                self.assertEqual(code, 1)
                self.assertEqual(records, [{"code": "unsupported_session", "event": "error",
                                            "message": XWAYLAND_MONITOR_REFUSAL}])
                self.assertEqual(ingest.status()["posts"], 0)
                ingest.close()


def main():
    suite_runner.list_groups_if_asked(sys.argv)
    parser = argparse.ArgumentParser()
    parser.add_argument("--daemon", required=True)
    parser.add_argument("--standin", required=True, help="folder of the working stand-in encoder plugin")
    parser.add_argument("--test-window", help="tirncap_test_window, for the X11 capture suites")
    parser.add_argument("--keep", help="folder for the pictures of failed X11 checks")
    args, rest = parser.parse_known_args()
    OPTIONS["daemon"] = args.daemon
    OPTIONS["test_window"] = args.test_window
    if args.keep:
        OPTIONS["keep"] = args.keep
    OPTIONS["standin"] = args.standin
    registries = tempfile.mkdtemp(prefix="tirncap-e2e-registry-")
    OPTIONS["registries"] = registries
    try:
        code = suite_runner.run([sys.argv[0]] + rest)
    finally:
        shutil.rmtree(registries, ignore_errors=True)
    sys.exit(code)


if __name__ == "__main__":
    main()
