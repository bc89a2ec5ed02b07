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

import json
import time
import urllib.request

from capture_bench import arguments, e2e, load_average, prepare, tail

CASES = [(1280, 720, 30), (1920, 1080, 60)]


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
    parser = arguments(__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--warmup", type=float, default=2.0)
    args = parser.parse_args()
    workdir = prepare(args)
    print(f"tirncap-daemon capture, synthetic source, stand-in encoder (x264 ultrafast/zerolatency), "
          f"aiortc ingest, namespace veth; load average {load_average()}")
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
            print(f"  {name:<36} {tail(values)}")


if __name__ == "__main__":
    main()
