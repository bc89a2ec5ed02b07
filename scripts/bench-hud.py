"""Start-up and frame-throughput figures of tirnhud (see bench-hud.sh)."""

import argparse
import datetime
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import hud_harness as h  # noqa: E402
from hud_e2e import session_frames  # noqa: E402


def log_time(line):
    """The wall-clock time of a log line ("2025-01-02T03:04:05.678Z ...")."""
    stamp = line.split(" ", 1)[0]
    return datetime.datetime.strptime(stamp, "%Y-%m-%dT%H:%M:%S.%fZ").replace(
        tzinfo=datetime.timezone.utc).timestamp()


def startup(binary, runs):
    figures = []
    for _ in range(runs):
        workdir = h.make_workdir("hud-bench-start-")
        started = time.time()
        hud = h.Hud(binary, workdir, ["--bench"])
        try:
            loaded = log_time(hud.wait_line("page loaded", 60))
            # The page's script runs: its intake has read the backlog.
            mounted = log_time(hud.wait_line("page read the backlog", 60))
            figures.append(((loaded - started) * 1000, (mounted - started) * 1000))
        finally:
            hud.close()
    cold, warm = figures[0], figures[1:]
    print(f"start-up to page loaded:  cold {cold[0]:6.0f} ms   warm median "
          f"{statistics.median(f[0] for f in warm):6.0f} ms  (runs: "
          + ", ".join(f"{f[0]:.0f}" for f in figures) + ")")
    print(f"start-up to page running: cold {cold[1]:6.0f} ms   warm median "
          f"{statistics.median(f[1] for f in warm):6.0f} ms")


def throughput(binary, fake_binary, count):
    workdir = h.make_workdir("hud-bench-frames-")
    fake = h.FakeApp(fake_binary, workdir)
    hud = h.Hud(binary, workdir, [], {"TIRNHUD_MODE": "spawn", "TIRNHUD_PIPE": fake.pipe,
                                      "TIRNHUD_TOKEN": fake.token})
    try:
        fake.wait_frame(lambda f: f.get("t") == "ready", 60, "ready")
        hud.wait_log("page read the backlog", 60)
        cache = os.path.join(workdir, "cache")
        os.makedirs(cache)
        # Chat frames for a session the page does not know: the page takes
        # each through its intake and store and drops it there.
        frame = {"t": "message.new", "sessionId": "elsewhere",
                 "message": {"id": "m", "channelId": "c", "content": "x" * 80,
                             "createdAt": "2026-01-01T00:00:00Z",
                             "author": {"id": "u", "name": "U"}}}
        start = time.time()
        fake.command(op="flood", frame=frame, count=count)
        # The marker: frames that give the page content. The page handles
        # frames in order, so its answer comes after every flooded frame.
        for marker in session_frames(cache):
            fake.send(marker)
        end = log_time(hud.wait_line("content gate: webview reports content=true", 300))
        seconds = end - start
        print(f"frames into the page:     {count} frames in {seconds * 1000:.0f} ms = "
              f"{count / seconds:,.0f} frames/s")
    finally:
        hud.close()
        fake.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tirnhud", required=True)
    parser.add_argument("--fake", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--frames", type=int, default=50000)
    args = parser.parse_args()
    args.tirnhud, args.fake = os.path.abspath(args.tirnhud), os.path.abspath(args.fake)
    startup(args.tirnhud, max(2, args.runs))
    throughput(args.tirnhud, args.fake, args.frames)


if __name__ == "__main__":
    main()
