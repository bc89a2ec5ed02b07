#!/usr/bin/python3
"""Capture start and stop figures, printed only: process start → "ready" with
where the time goes, "stop" → exit (the WHIP DELETE included), and the frame
rate decoded by the ingest against the requested one.

The start is measured for each way of starting side by side, in alternating
runs so that all see the same machine load: with the start-up warm-up, the
plain start (TIRNCAP_WARMUP=0), and, with --baseline, another build of the
daemon (say, the one before a change). Where the time goes comes from the
daemon's own log lines, stamped as they arrive on its standard error (and
GStreamer's two initialisation lines, GST_DEBUG=GST_INIT:4); the ingest
reports how long its own answer took, which is the test server's share of
the POST. Runs the daemon with the stand-in encoder against the aiortc
ingest; call it through scripts/bench-capture.sh, which puts both inside a
private network namespace.

usage: bench-capture.py --daemon PATH --standin DIR [--runs N] [--fps F]
                        [--seconds S] [--baseline PATH]
"""

import json
import os
import statistics
import tempfile
import threading
import time
import urllib.request

from capture_bench import arguments, e2e, load_average, prepare, spread

SIZE = (1280, 720)

# Where the start's time goes: each phase ends at the first log line holding
# its text; the last one ends with the "ready" record.
PHASES = [
    ("exec, libraries, command line", "Initializing GStreamer Core Library"),
    ("GStreamer init (plugin registry)", "initialized GStreamer successfully"),
    ("hardware encoder probe", "[encoder] Selected hardware H.264 encoder"),
    ("pipeline build, to PAUSED", "[webrtc] on-negotiation-needed fired"),
    ("offer (DTLS certificate included)", "[webrtc] SDP offer created"),
    ("ICE gathering", "[whip] POSTing SDP offer"),
    ("POST -> answer", "[whip] Got SDP answer"),
    ("answer applied", "[whip] Published"),
    ("-> \"ready\" record", None),
]
INGEST_SHARE = "  of which the ingest's own answer"
CPU = "daemon processor time by \"ready\""


class StampedDaemon:
    """One capture whose log lines are stamped as they arrive: the runner's
    standard-error file is a FIFO that a thread reads."""

    def __init__(self, workdir, args, env):
        self.folder = tempfile.mkdtemp(dir=workdir)
        fifo = os.path.join(self.folder, "daemon.err")
        os.mkfifo(fifo)
        self.lines = []
        self.reader = threading.Thread(target=self._read, args=(fifo,), daemon=True)
        self.reader.start()
        self.started = time.monotonic()
        self.daemon = e2e.Daemon(self.folder, args, extra_env=env)

    def _read(self, fifo):
        with open(fifo, "rb") as stream:
            for raw in stream:
                self.lines.append((time.monotonic(), raw.decode("utf-8", "replace")))

    def stamp(self, text):
        """When the first line holding `text` arrived (None: not yet)."""
        return next((at for at, line in self.lines if text in line), None)

    def finish(self):
        records, code = self.daemon.finish()
        self.reader.join(e2e.EXIT_TIMEOUT)
        return records, code


TICK_MS = 1000 / os.sysconf("SC_CLK_TCK")


def cpu_ms(pid):
    """Processor time (user and system, all threads) a process has used."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * TICK_MS


def capture_args(ingest, fps):
    return e2e.capture_args(ingest.server, "--fps", str(fps), "--width", str(SIZE[0]), "--height", str(SIZE[1]))


def one_run(workdir, ingest, fps, env):
    """Start → "ready" and its phases, "stop" → exit; milliseconds."""
    run = StampedDaemon(workdir, capture_args(ingest, fps), {"GST_DEBUG": "GST_INIT:4", **env})
    try:
        run.daemon.wait("ready")
        ready_at = time.monotonic()
        cpu = cpu_ms(run.daemon.proc.pid)
        stop_at = time.monotonic()
        run.daemon.send("stop\n")
        run.daemon.proc.wait(timeout=e2e.EXIT_TIMEOUT)
        stopped = time.monotonic() - stop_at
        records, code = run.finish()
        assert code == 0 and records[-1] == {"event": "stopped", "reason": "stdin"}, records
    finally:
        run.daemon.kill()
    phases, last = {CPU: cpu}, run.started
    for name, text in PHASES:
        at = run.stamp(text) if text else ready_at
        if at is not None:
            phases[name] = (at - last) * 1000
            last = at
    resource = next((line.rsplit("resource: ", 1)[1].strip() for _, line in run.lines
                     if "[whip] Got SDP answer" in line), "")
    if resource:
        path = "/" + resource.split("/", 3)[3]
        phases[INGEST_SHARE] = ingest.wait("post", location=path)["answer_ms"]
    return (ready_at - run.started) * 1000, stopped * 1000, phases


def frame_rate(workdir, fps, seconds):
    ingest = e2e.Ingest(workdir)
    daemon = e2e.Daemon(workdir, capture_args(ingest, fps))
    try:
        daemon.wait("ready")
        ingest.wait("video_frame")
        time.sleep(1)  # let the jitter buffer and decoder settle
        first = json.load(urllib.request.urlopen(f"http://127.0.0.1:{ingest.port}/status", timeout=5))
        time.sleep(seconds)
        last = json.load(urllib.request.urlopen(f"http://127.0.0.1:{ingest.port}/status", timeout=5))
        daemon.send("stop\n")
        daemon.finish()
        return (last["video_frames"] - first["video_frames"]) / seconds
    finally:
        daemon.kill()
        ingest.close()


def main():
    parser = arguments(__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--fps", type=int, default=30)
    parser.add_argument("--seconds", type=float, default=5.0)
    parser.add_argument("--baseline", help="another tirncap-daemon to start in the same runs")
    args = parser.parse_args()
    workdir = prepare(args)

    # (name, daemon, environment)
    ways = [("warm-up", args.daemon, {}), ("plain start", args.daemon, {"TIRNCAP_WARMUP": "0"})]
    if args.baseline:
        ways.append(("baseline", args.baseline, {}))
    starts = {name: [] for name, _, _ in ways}
    stops = {name: [] for name, _, _ in ways}
    phases = {name: {} for name, _, _ in ways}
    load_before = load_average()
    ingest = e2e.Ingest(workdir)
    try:
        # The first run of each builds the GStreamer registry; it is not counted.
        for _, daemon, env in ways:
            e2e.OPTIONS["daemon"] = daemon
            one_run(workdir, ingest, args.fps, env)
        for _ in range(args.runs):
            for name, daemon, env in ways:
                e2e.OPTIONS["daemon"] = daemon
                ready, stopped, parts = one_run(workdir, ingest, args.fps, env)
                starts[name].append(ready)
                stops[name].append(stopped)
                for phase, value in parts.items():
                    phases[name].setdefault(phase, []).append(value)
    finally:
        ingest.close()
        e2e.OPTIONS["daemon"] = args.daemon

    print(f"tirncap-daemon capture, synthetic {SIZE[0]}x{SIZE[1]}@{args.fps}, stand-in encoder, aiortc ingest; "
          f"load average {load_before} before, {load_average()} after")
    if args.baseline:
        print(f"baseline: {args.baseline}")
    for name, _, _ in ways:
        label = f'process start -> "ready" ({name})'
        print(f"{label:<46} {spread(starts[name])} ms  (goal <= 150, {len(starts[name])} runs)")
    for name, _, _ in ways:
        label = f'"stop" -> exit, DELETE included ({name})'
        print(f"{label:<46} {spread(stops[name])} ms  (goal <= 20)")
    print("where the start's time goes (median of each phase, ms; medians do not add up to the total):")
    names = [name for name, _, _ in ways]
    print(f"  {'':<40}" + "".join(f"{name:>14}" for name in names))
    for phase in [p for p, _ in PHASES] + [INGEST_SHARE, CPU]:
        cells = []
        for name in names:
            values = phases[name].get(phase)
            cells.append(f"{statistics.median(values):14.1f}" if values else f"{'-':>14}")
        print(f"  {phase:<40}" + "".join(cells))
    decoded = frame_rate(workdir, args.fps, args.seconds)
    print(f"{'decoded frames per second':<44} {decoded:7.1f} fps of {args.fps} requested "
          f"({100 * decoded / args.fps:.0f}%, over {args.seconds:.0f} s)")


if __name__ == "__main__":
    main()
