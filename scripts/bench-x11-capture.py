#!/usr/bin/python3
"""X11 window capture benchmark, printed only: a 1920x1080 window moving at
60 pictures per second is shared at 60 fps by tirncap-daemon (its own X11
source, frame repeat, the stand-in encoder, WebRTC to the aiortc ingest) and,
side by side in the same run, by a plain GStreamer pipeline doing the same
capture and encode (ximagesrc -> videoconvert -> the same stand-in encoder
-> rtph264pay -> UDP). Rounds alternate between the two.

Per pipeline: the capture -> arrival latency of each frame (p50, p99; the
stand-in stamps each picture with the clock time of its timestamp, the
receiver notes the arrival of its last packet) and the process's CPU time
per second of capture (user + system, from /proc), then their ratios
(daemon / plain). The X server's own work is the same for both and not
counted. Run it through scripts/bench-x11-capture.sh (a private network
namespace with its own Xvfb and window manager).

usage: bench-x11-capture.py --daemon PATH --standin DIR --test-window PATH
                            [--seconds S] [--warmup S] [--rounds N]
"""

import json
import os
import signal
import statistics
import socket
import subprocess
import sys
import threading
import time
import urllib.request

from capture_bench import arguments, e2e, load_average, percentile, prepare, tail

sys.path.insert(0, os.path.join(os.path.dirname(e2e.HERE), "tools", "whip-ingest"))
from ingest import sei_stamps  # noqa: E402

WIDTH, HEIGHT, FPS = 1920, 1080, 60
BITRATE_KBPS = 5000


def cpu_seconds(pid):
    """User + system CPU time of a process so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def measure_cpu(pid, seconds):
    start_cpu, start = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return (cpu_seconds(pid) - start_cpu) / (time.monotonic() - start)


class RtpReceiver:
    """Notes, per stamped frame that arrives over plain RTP/UDP, the sender's
    times and the arrival of its last packet (the marker), as the ingest
    does after SRTP."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.frames, self.pending, self.running = [], {}, True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while self.running:
            try:
                packet = self.sock.recv(65536)
            except socket.timeout:
                continue
            now = time.time_ns() // 1000
            if len(packet) < 12:
                continue
            count = packet[0] & 0x0F
            marker = bool(packet[1] & 0x80)
            timestamp = int.from_bytes(packet[4:8], "big")
            stamps = sei_stamps(packet[12 + 4 * count:])
            if stamps is not None:
                if len(self.pending) > 256:
                    self.pending.clear()
                self.pending[timestamp] = stamps
            if marker and timestamp in self.pending:
                self.frames.append(list(self.pending.pop(timestamp)) + [now])

    def take(self):
        frames, self.frames = self.frames, []
        return frames

    def close(self):
        self.running = False
        self.thread.join()
        self.sock.close()


def timings(ingest):
    with urllib.request.urlopen(f"http://127.0.0.1:{ingest.port}/timings", timeout=e2e.EXIT_TIMEOUT) as response:
        return json.load(response)["frames"]


def run_daemon(workdir, window, warmup, seconds):
    ingest = e2e.Ingest(workdir, timings=True)
    daemon = e2e.Daemon(workdir, ["--whip-server", ingest.server, "--token", e2e.TOKEN, "--channel", "1",
                                  "--source", str(window), "--source-type", "window", "--fps", str(FPS),
                                  "--bitrate", str(BITRATE_KBPS * 1000)],
                        extra_env={"TIRN_STANDIN_STAMP": "1"})
    try:
        daemon.wait("ready")
        ingest.wait("video_frame", width=WIDTH, height=HEIGHT)
        time.sleep(warmup)
        timings(ingest)  # start afresh once the stream has settled
        cpu = measure_cpu(daemon.proc.pid, seconds)
        frames = timings(ingest)
        daemon.send("stop\n")
        daemon.finish()
        return frames, cpu
    finally:
        daemon.kill()
        ingest.close()


def run_plain(window, warmup, seconds):
    receiver = RtpReceiver()
    # The same stand-in with the daemon's low-latency settings; its capsfilter
    # carries the daemon's name so the stand-in notes the source exit there.
    pipeline = (f"ximagesrc xid={window} show-pointer=true ! video/x-raw,framerate={FPS}/1 ! videoconvert ! "
                f"capsfilter name=video-caps caps=video/x-raw,format=NV12 ! "
                f"nvd3d11h264enc bitrate={BITRATE_KBPS} ! video/x-h264,profile=constrained-baseline ! "
                f"rtph264pay config-interval=-1 ! udpsink host=127.0.0.1 port={receiver.port} sync=false")
    env = e2e.daemon_env(True, {"TIRN_STANDIN_STAMP": "1"})
    proc = subprocess.Popen(["gst-launch-1.0", "-q", *pipeline.split()], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + e2e.START_TIMEOUT
        while not receiver.frames and time.monotonic() < deadline and proc.poll() is None:
            time.sleep(0.1)
        if not receiver.frames:
            raise RuntimeError(f"the plain pipeline sent nothing: {proc.stderr.read().decode()[-2000:]}")
        time.sleep(warmup)
        receiver.take()
        cpu = measure_cpu(proc.pid, seconds)
        return receiver.take(), cpu
    finally:
        proc.send_signal(signal.SIGINT)
        try:
            proc.wait(timeout=e2e.EXIT_TIMEOUT)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        receiver.close()


def latencies(frames):
    return [(f[4] - f[0]) / 1000 for f in frames]


def main():
    parser = arguments(__doc__.splitlines()[0])
    parser.add_argument("--test-window", required=True)
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--warmup", type=float, default=3.0)
    parser.add_argument("--rounds", type=int, default=2)
    args = parser.parse_args()
    workdir = prepare(args)
    window = subprocess.Popen([args.test_window, "--x", "50", "--y", "50", "--width", str(WIDTH),
                               "--height", str(HEIGHT), "--fps", str(FPS)],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        line = window.stdout.readline().decode()
        window_id = int(line.split('"window":')[1].split("}")[0])
        print(f"{WIDTH}x{HEIGHT} X11 window moving at {FPS}/s, captured at {FPS} fps, stand-in encoder "
              f"(x264 ultrafast/zerolatency) at {BITRATE_KBPS} kbit/s; load average {load_average()}")
        results = {"daemon": ([], [], []), "plain": ([], [], [])}  # latencies, CPU s/s, fps
        for round_number in range(args.rounds):
            for name in ("daemon", "plain"):
                if name == "daemon":
                    frames, cpu = run_daemon(workdir, window_id, args.warmup, args.seconds)
                else:
                    frames, cpu = run_plain(window_id, args.warmup, args.seconds)
                results[name][0].extend(latencies(frames))
                results[name][1].append(cpu)
                results[name][2].append(len(frames) / args.seconds)
                print(f"  round {round_number + 1} {name:<6}: {len(frames) / args.seconds:5.1f} fps arrived, "
                      f"CPU {cpu:.2f} s/s")
        print("capture -> arrival, milliseconds (goal p50 <= 40)")
        for name, label in (("daemon", "tirncap-daemon (WebRTC)"), ("plain", "gst-launch ximagesrc (RTP/UDP)")):
            values = results[name][0]
            print(f"  {label:<32} {tail(values) if values else 'no stamped frame arrived'}")
        cpu = {name: sum(v[1]) / len(v[1]) for name, v in results.items()}
        fps = {name: sum(v[2]) / len(v[2]) for name, v in results.items()}
        print("CPU seconds per second of capture (goal: ratio <= 1.0)")
        print(f"  tirncap-daemon {cpu['daemon']:.2f}   plain {cpu['plain']:.2f}   "
              f"ratio {cpu['daemon'] / cpu['plain']:.2f}")
        # On a loaded machine neither keeps 60 fps, and they may keep different
        # rates: the CPU per frame delivered compares the work itself.
        if fps["daemon"] > 0 and fps["plain"] > 0:
            per = {name: 1000 * cpu[name] / fps[name] for name in cpu}
            print(f"CPU milliseconds per frame arrived: tirncap-daemon {per['daemon']:.1f} at {fps['daemon']:.1f} fps   "
                  f"plain {per['plain']:.1f} at {fps['plain']:.1f} fps   ratio {per['daemon'] / per['plain']:.2f}")
        if results["daemon"][0] and results["plain"][0]:
            d, p = results["daemon"][0], results["plain"][0]
            ratio_p50 = statistics.median(d) / statistics.median(p)
            ratio_p99 = percentile(d, 0.99) / percentile(p, 0.99)
            print(f"latency ratio daemon / plain: p50 {ratio_p50:.2f}   p99 {ratio_p99:.2f}")
    finally:
        window.stdin.close()
        window.wait(timeout=e2e.EXIT_TIMEOUT)


if __name__ == "__main__":
    main()
