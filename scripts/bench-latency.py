#!/usr/bin/python3
"""Per-frame latency of a capture, printed only: from the frame's capture to
the arrival of its last RTP packet at the ingest, p50 and p99, with where
the time goes. The stand-in encoder stamps every picture with the sender's
own times (capture = the clock time of the frame's timestamp, exit from the
source branch, encoder entry, encoder exit; TIRN_STANDIN_STAMP=1); the aiortc ingest notes each stamped
frame's arrival after SRTP. Both run on one machine, so one wall clock.
Call it through scripts/bench-latency.sh (inside a private network namespace).

usage: bench-latency.py --daemon PATH --standin DIR [--seconds S] [--warmup S]
"""

import argparse
import json
import os
import statistics
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import capture_e2e as e2e  # noqa: E402  (the same process helpers as the tests)

CASES = [(1280, 720, 30), (1920, 1080, 60)]


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def timings(ingest):
    with urllib.request.urlopen(f"http://127.0.0.1:{ingest.port}/timings", timeout=e2e.EXIT_TIMEOUT) as response:
        return json.load(response)["frames"]


def measure(workdir, width, height, fps, warmup, seconds):
    ingest = e2e.Ingest(workdir, timings=True)
    daemon = e2e.Daemon(workdir, e2e.capture_args(ingest.server, "--width", str(width), "--height", str(height),
                                                  "--fps", str(fps)),
                        extra_env={"TIRN_STANDIN_STAMP": "1"})
    try:
        daemon.wait("ready")
        ingest.wait("video_frame")
        time.sleep(warmup)
        timings(ingest)  # start afresh once the stream has settled
        time.sleep(seconds)
        frames = timings(ingest)
        daemon.send("stop\n")
        daemon.finish()
        return frames
    finally:
        daemon.kill()
        ingest.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--daemon", required=True)
    parser.add_argument("--standin", required=True)
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--warmup", type=float, default=2.0)
    args = parser.parse_args()
    e2e.OPTIONS.update(daemon=args.daemon, standin=args.standin, registries=tempfile.mkdtemp(prefix="tirncap-bench-"))
    workdir = tempfile.mkdtemp(prefix="tirncap-bench-")
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    print(f"tirncap-daemon capture, synthetic source, stand-in encoder (x264 ultrafast/zerolatency), "
          f"aiortc ingest, namespace veth; load average {load}")
    print("per frame, milliseconds: capture -> arrival of the frame's last packet at the ingest "
          "(goal p50 <= 40, p99 <= 80)")
    for width, height, fps in CASES:
        frames = measure(workdir, width, height, fps, args.warmup, args.seconds)
        if not frames:
            print(f"{width}x{height}@{fps}: no stamped frame arrived")
            continue
        segments = [
            ("capture -> arrival (total)", [(f[4] - f[0]) / 1000 for f in frames]),
            ("  source (late frames, convert)", [(f[1] - f[0]) / 1000 for f in frames]),
            ("  frame repeat + queue", [(f[2] - f[1]) / 1000 for f in frames]),
            ("  encoder", [(f[3] - f[2]) / 1000 for f in frames]),
            ("  payloader, SRTP, pacing, network", [(f[4] - f[3]) / 1000 for f in frames]),
        ]
        rate = len(frames) / args.seconds
        print(f"{width}x{height}@{fps}: {len(frames)} frames in {args.seconds:.0f} s ({rate:.1f} fps arrived)")
        for name, values in segments:
            print(f"  {name:<36} p50 {statistics.median(values):7.1f}   p99 {percentile(values, 0.99):7.1f}   "
                  f"max {max(values):7.1f}")


if __name__ == "__main__":
    main()
