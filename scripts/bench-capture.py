#!/usr/bin/python3
"""Capture timing figures, printed only: process start → "ready", "stop" →
exit (the WHIP DELETE included), and the frame rate decoded by the ingest
against the requested one. Start and stop are measured for the start-up
warm-up and the plain start (TIRNCAP_WARMUP=0) side by side, in alternating
runs so that both see the same machine load. Runs the daemon with the
stand-in encoder against the aiortc ingest; call it through
scripts/bench-capture.sh, which puts both inside a private network namespace.

usage: bench-capture.py --daemon PATH --standin DIR [--runs N] [--fps F] [--seconds S]
"""

import argparse
import os
import statistics
import sys
import tempfile
import time
import json
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import capture_e2e as e2e  # noqa: E402  (the same process helpers as the tests)


def one_run(workdir, ingest, fps, size, env=None):
    started = time.monotonic()
    daemon = e2e.Daemon(workdir, e2e.capture_args(ingest.server, "--fps", str(fps), "--width", str(size[0]),
                                                  "--height", str(size[1])), extra_env=env)
    try:
        daemon.wait("ready")
        ready = time.monotonic() - started
        stop_at = time.monotonic()
        daemon.send("stop\n")
        daemon.proc.wait(timeout=e2e.EXIT_TIMEOUT)
        stopped = time.monotonic() - stop_at
        records, code = daemon.finish()
        assert code == 0 and records[-1] == {"event": "stopped", "reason": "stdin"}, records
        return ready, stopped
    finally:
        daemon.kill()


def frame_rate(workdir, fps, size, seconds):
    ingest = e2e.Ingest(workdir)
    daemon = e2e.Daemon(workdir, e2e.capture_args(ingest.server, "--fps", str(fps), "--width", str(size[0]),
                                                  "--height", str(size[1])))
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
    parser = argparse.ArgumentParser()
    parser.add_argument("--daemon", required=True)
    parser.add_argument("--standin", required=True)
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--fps", type=int, default=30)
    parser.add_argument("--seconds", type=float, default=5.0)
    args = parser.parse_args()
    e2e.OPTIONS.update(daemon=args.daemon, standin=args.standin, registries=tempfile.mkdtemp(prefix="tirncap-bench-"))
    workdir = tempfile.mkdtemp(prefix="tirncap-bench-")
    size = (1280, 720)

    paths = [("warm-up", {}), ("plain start", {"TIRNCAP_WARMUP": "0"})]
    # The first run builds the GStreamer registry; it is not counted.
    ingest = e2e.Ingest(workdir)
    figures = {name: ([], []) for name, _ in paths}
    try:
        one_run(workdir, ingest, args.fps, size)
        for _ in range(args.runs):
            for name, env in paths:
                ready, stopped = one_run(workdir, ingest, args.fps, size, env)
                figures[name][0].append(ready * 1000)
                figures[name][1].append(stopped * 1000)
    finally:
        ingest.close()

    def line(name, values, goal):
        print(f"{name:<44} median {statistics.median(values):7.1f} ms   min {min(values):7.1f}   "
              f"max {max(values):7.1f}   (goal {goal}, {len(values)} runs)")

    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    print(f"tirncap-daemon capture, synthetic {size[0]}x{size[1]}@{args.fps}, stand-in encoder, aiortc ingest; "
          f"load average {load}")
    for name, _ in paths:
        line(f"process start -> \"ready\" ({name})", figures[name][0], "<= 150 ms")
    for name, _ in paths:
        line(f"\"stop\" -> exit, DELETE included ({name})", figures[name][1], "<= 20 ms")
    decoded = frame_rate(workdir, args.fps, size, args.seconds)
    print(f"{'decoded frames per second':<34} {decoded:7.1f} fps of {args.fps} requested "
          f"({100 * decoded / args.fps:.0f}%, over {args.seconds:.0f} s)")


if __name__ == "__main__":
    main()
