"""CPU and memory of tirnhud with its webview processes while the HUD shows a
10-member voice channel (see bench-hud-view.sh). Figures are printed, nothing
is asserted: CPU as a share of one core while the speakers change 20 times a
second and while the roster sits idle, and the proportional set size (PSS)
of the whole process tree, with the share of each process. CPU time is the
scheduler's run time of every thread (nanoseconds, /proc/*/task/*/schedstat),
not clock ticks: idle figures of a tenth of a percent are below what 10 ms
ticks can tell apart over a few seconds.

--mode stage (the default) draws the HUD over the fake game scene; --mode
normal runs tirnhud as over a game, where the window shows only what the
content gate lets through. --still asks for reduced motion through the
desktop's settings (GTK animations off), which stills the fake game scene.

--panel measures instead how fast the panel answers its hotkey (stage mode,
scene stilled, 10 members and 12 messages): Shift+` pressed with xdotool,
then the screen read over and over until the panel's hint is drawn at the
top, until the whole screen looks as the settled panel does (the bar and
both widgets' panel forms: taken once from an opening before the measured
ones), and until the scrim has darkened the scene. The scrim is an element of
the whole window's size that the page keeps built, so the key → scrim time
is the floor of this webview for showing something already built; the other
figures are printed beside it as ratios."""

import argparse
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import hud_harness as h  # noqa: E402


def tree(root):
    """The process and all its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            continue
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo.extend(children.get(pid, []))
    return out


def thread_times(pids):
    """{(pid, tid): (process name, thread name, run time in seconds,
    wake-ups)} for every thread of `pids` now. Wake-ups are the thread's
    voluntary and involuntary context switches: each is a time it ran."""
    out = {}
    for pid in pids:
        name = name_of(f"/proc/{pid}")
        try:
            tasks = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tasks:
            base = f"/proc/{pid}/task/{tid}"
            try:
                with open(f"{base}/schedstat") as f:
                    fields = f.read().split()
                out[(pid, tid)] = (name, name_of(base), int(fields[0]) / 1e9, int(fields[2]))
            except OSError:
                pass
    return out


def name_of(path):
    try:
        with open(f"{path}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def cpu_used(before, after, by_thread=False):
    """Run time and wake-ups per process name (or per process and thread
    name) between two thread_times() snapshots. A thread that ended in
    between is missing from `after`, so its last run is not counted (a
    thread's times never go down)."""
    out = {}
    for key, (name, thread, seconds, wakes) in after.items():
        _, _, seconds0, wakes0 = before.get(key, (name, thread, 0.0, 0))
        label = f"{name}/{thread}" if by_thread else name
        total = out.get(label, (0.0, 0))
        out[label] = (total[0] + seconds - seconds0, total[1] + wakes - wakes0)
    return out


def pss_kib(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def measure(hud_pid, seconds, during=None):
    """CPU share of one core of the tree over `seconds`, calling `during`
    every 50 ms (the speaking churn) when given."""
    before, start = thread_times(tree(hud_pid)), time.monotonic()
    n = 0
    while time.monotonic() - start < seconds:
        if during:
            during(n)
            n += 1
        time.sleep(0.05)
    after = thread_times(tree(hud_pid))
    elapsed = time.monotonic() - start
    used = cpu_used(before, after)
    split = {name: 100.0 * value / elapsed for name, (value, _) in used.items()}
    threads = {name: (100.0 * value / elapsed, wakes / elapsed)
               for name, (value, wakes) in cpu_used(before, after, True).items()}
    return 100.0 * sum(v for v, _ in used.values()) / elapsed, n / elapsed, split, threads


def split_text(split):
    return ", ".join(f"{name} {share:.2f} %" for name, share in sorted(split.items()))


def threads_text(threads):
    """The threads that ran, busiest first: share of one core, runs per second."""
    rows = sorted(((share, rate, name) for name, (share, rate) in threads.items() if rate > 0),
                  reverse=True)
    return "\n".join(f"      {name:40s} {share:7.3f} %  {rate:6.2f} runs/s"
                     for share, rate, name in rows)


def _root_reader():
    """Answers read(x, y, w, h) -> bytes (RGB rows) of the X screen, through
    GDK: a small region costs about a millisecond, which a screenshot tool
    starting up for every frame cannot match."""
    import gi
    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk
    root = Gdk.get_default_root_window()

    def read(x, y, w, hgt):
        pixbuf = Gdk.pixbuf_get_from_window(root, x, y, w, hgt)
        return pixbuf.get_pixels(), pixbuf.get_rowstride(), pixbuf.get_n_channels()
    return read


def _screen_reader():
    """Answers read() -> the whole X screen's luminance, every other pixel of
    every other row, as a numpy array (a full frame costs a few tens of
    milliseconds: fine beside figures of hundreds)."""
    import numpy as np
    read = _root_reader()
    width, height = h.root_size()

    def screen():
        data, stride, channels = read(0, 0, width, height)
        rows = np.frombuffer(data, dtype=np.uint8, count=stride * (height - 1) + width * channels)
        rows = np.pad(rows, (0, stride * height - rows.size)).reshape(height, stride)
        pixels = rows[::2, : width * channels].reshape(-1, width, channels)[:, ::2, :3]
        return pixels.astype(np.int32) @ np.array([299, 587, 114]) // 1000
    return screen


# A frame shows the whole panel when at most this share of its pixels
# differs from the settled panel's (the composer's caret blinks).
kPanelMismatch = 0.001
# A pixel differs when its luminance is this far from the settled one.
kPixelTolerance = 24


def mismatch(frame, reference):
    return float((abs(frame - reference) > kPixelTolerance).mean())


def toggle_panel(fake, open_):
    mark = len(fake.snapshot())
    h.run("xdotool", "key", "shift+grave")
    state = "open" if open_ else "closed"
    fake.wait_frame(lambda f: f.get("t") == "state" and f.get("panel") == state,
                    30, f"the panel {state}", mark)


def measure_panel(hud, fake, opens):
    """Key → first frame with the panel's hint drawn, key → first frame with
    the whole panel drawn (the bar and both widgets' panel forms, as the
    panel looks once settled) and key → first frame with the scrim drawn,
    for `opens` openings. All three are read from the same screen reads, so
    that they share one clock and one polling interval. Answers three lists
    of ms and the median interval between reads."""
    screen = _screen_reader()
    width, height = h.root_size()
    # Regions in the half-size reads: the hint chip centred at the top, and a
    # plain stretch of night sky on the right that shows the scrim alone.
    hint = (slice(int(height * 0.006), int(height * 0.024)), slice(width // 4 - 100, width // 4 + 100))
    sky = (slice(int(height * 0.11), int(height * 0.11) + 12), slice(int(width * 0.39), int(width * 0.39) + 12))
    # The settled panel, taken from one opening before the measured ones.
    toggle_panel(fake, True)
    time.sleep(3.0)
    settled = screen()
    toggle_panel(fake, False)
    time.sleep(1.5)
    hint_ms, panel_ms, floor_ms, intervals = [], [], [], []
    for _ in range(opens):
        before = screen()
        if mismatch(before, settled) <= kPanelMismatch:
            raise RuntimeError("the closed panel looks like the open one: nothing to measure")
        sky_before, hint_before = before[sky].mean(), before[hint].std()
        mark = len(fake.snapshot())
        start = time.monotonic()
        h.run("xdotool", "key", "shift+grave")
        drawn = whole = scrim = None
        last, read_at = 1.0, None
        while time.monotonic() - start < 10 and None in (drawn, whole, scrim):
            now = time.monotonic()
            if read_at is not None:
                intervals.append(now - read_at)
            read_at = now
            frame = screen()
            if scrim is None and frame[sky].mean() < sky_before * 0.8:
                scrim = now
            if drawn is None and frame[hint].std() > hint_before + 12:
                drawn = now
            if whole is None:
                last = mismatch(frame, settled)
                if last <= kPanelMismatch:
                    whole = now
        fake.wait_frame(lambda f: f.get("t") == "state" and f.get("panel") == "open",
                        30, "the panel open", mark)
        if None in (drawn, whole, scrim):
            raise RuntimeError(f"the panel was not drawn within 10 s (hint {drawn is not None}, "
                               f"scrim {scrim is not None}, {last:.2%} of the screen unlike "
                               "the settled panel)")
        hint_ms.append((drawn - start) * 1000)
        panel_ms.append((whole - start) * 1000)
        floor_ms.append((scrim - start) * 1000)
        time.sleep(1.0)
        toggle_panel(fake, False)
        time.sleep(1.5)
    intervals.sort()
    return hint_ms, panel_ms, floor_ms, intervals[len(intervals) // 2] * 1000


def chat_frames(count):
    now = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
    return [{"t": "message.new", "sessionId": "bench", "message": {
        "id": f"m{i}", "channelId": "c1", "createdAt": now,
        "author": {"id": f"u{i % 4}", "name": f"Member {i % 4}"},
        "content": f"message {i}: **on my way** to the ||north|| gate, see https://example.com/{i}"}}
        for i in range(count)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tirnhud", required=True)
    parser.add_argument("--fake", required=True)
    parser.add_argument("--seconds", type=float, default=20, help="the churn's length")
    parser.add_argument("--settle", type=float, default=10,
                        help="seconds between the churn's end and the idle window")
    parser.add_argument("--idle-seconds", type=float, default=60, help="the idle window's length")
    parser.add_argument("--mode", choices=["stage", "normal"], default="stage")
    parser.add_argument("--still", action="store_true")
    parser.add_argument("--game", help="the stand-in game for --mode normal")
    parser.add_argument("--hold", type=float, default=0,
                        help="keep the idle HUD running this many seconds after the figures "
                        "(for a tracer or profiler; the process ids are printed)")
    parser.add_argument("--panel", type=int, default=0, metavar="N",
                        help="measure N panel openings instead (key → panel drawn vs. its floor)")
    parser.add_argument("--threads", action="store_true",
                        help="also print each thread's share and how often it ran")
    args = parser.parse_args()
    # tirnhud runs in its own work folder: relative paths would point nowhere.
    args.tirnhud, args.fake = os.path.abspath(args.tirnhud), os.path.abspath(args.fake)
    if args.mode == "normal" and not args.game:
        parser.error("--mode normal needs --game")

    if args.panel:
        args.still = True
    workdir = h.make_workdir("hud-bench-view-")
    fake = h.FakeApp(args.fake, workdir)
    if args.still:
        gtk = os.path.join(workdir, "home", ".config", "gtk-3.0")
        os.makedirs(gtk, exist_ok=True)
        with open(os.path.join(gtk, "settings.ini"), "w") as f:
            f.write("[Settings]\ngtk-enable-animations=0\n")
    hud = h.Hud(args.tirnhud, workdir, ["--stage"] if args.mode == "stage" else [], {
        "TIRNHUD_MODE": "spawn", "TIRNHUD_PIPE": fake.pipe, "TIRNHUD_TOKEN": fake.token})
    game = None
    try:
        fake.wait_frame(lambda f: f.get("t") == "ready", 60, "ready")
        hud.wait_log("page read the backlog", 60)
        members = [{"user": {"id": f"u{i}", "name": f"Member {i}"}} for i in range(10)]
        for frame in [
            {"t": "identity", "self": {"id": "u0", "name": "Member 0"}},
            {"t": "settings", "settings": {"startupHint": False, "hotkey": "Shift+Backquote",
                                           "voice": {"pinned": True},
                                           "text": {"mode": "always"}}},
            {"t": "session.start", "session": {"id": "bench", "cacheRoot": workdir,
                                               "channelName": "lobby"}},
            {"t": "roster", "sessionId": "bench", "entries": members},
            {"t": "history", "sessionId": "bench", "messages": []},
            *(chat_frames(12) if args.panel else []),
        ]:
            fake.send(frame)
        if args.mode == "normal":
            # A game by a name the tracker knows, fullscreen in the foreground.
            exe = os.path.join(workdir, "games", "quake")
            os.makedirs(os.path.dirname(exe), exist_ok=True)
            shutil.copy(os.path.abspath(args.game), exe)
            game = subprocess.Popen([exe, "--fullscreen", "--title", "Quake"],
                                    stdout=subprocess.PIPE, text=True)
            line = game.stdout.readline()
            if not line.startswith("window "):
                raise RuntimeError("the stand-in game did not show its window")
            h.run("xdotool", "windowactivate", "--sync", str(int(line.split()[1], 16)))
        hud.wait_log("content gate: showing", 60)
        time.sleep(3)  # let start-up work settle
        if args.panel:
            hud.wait_log("hotkey registered: Shift+Backquote", 60)
            hint, panel, floor, interval = measure_panel(hud, fake, args.panel)
            with open("/proc/loadavg") as f:
                load = " ".join(f.read().split()[:3])
            median = lambda values: sorted(values)[len(values) // 2]  # noqa: E731
            print(f"panel: {args.panel} openings with Shift+`; machine load average {load}; "
                  f"the screen read every {interval:.0f} ms (median)")
            print("  key → hint drawn (ms):        " + " ".join(f"{v:.0f}" for v in hint))
            print("  key → whole panel drawn (ms): " + " ".join(f"{v:.0f}" for v in panel))
            print("  key → scrim drawn (ms):       " + " ".join(f"{v:.0f}" for v in floor))
            print(f"  floor (key → an already-built element of the window's size): "
                  f"median {median(floor):7.1f} ms")
            print(f"  key → hint drawn:        median {median(hint):7.1f} ms; "
                  f"ratio {median(hint) / median(floor):.2f}")
            print(f"  key → whole panel drawn: median {median(panel):7.1f} ms; "
                  f"ratio {median(panel) / median(floor):.2f}   (goal <= 1.5)")
            return

        def churn(n):
            speakers = [f"u{(n + k) % 10}" for k in range(n % 3 + 1)]
            fake.send({"t": "speaking", "sessionId": "bench", "users": speakers})

        busy, rate, busy_split, busy_threads = measure(hud.proc.pid, args.seconds, churn)
        fake.send({"t": "speaking", "sessionId": "bench", "users": []})
        # Idle is the HUD over a game for hours with nothing changing: the
        # churn's after-effects (the rows' cool-down, the engine's deferred
        # collection and cache release) play out first, then a longer window.
        time.sleep(args.settle)
        idle, _, idle_split, idle_threads = measure(hud.proc.pid, args.idle_seconds)
        pids = tree(hud.proc.pid)
        pss = pss_kib(pids) / 1024
        with open("/proc/loadavg") as f:
            load = " ".join(f.read().split()[:3])
        print(f"mode: {args.mode}{' (reduced motion)' if args.still else ''}; "
              f"machine load average {load}")
        print(f"processes measured: {len(pids)} (tirnhud and its webview processes)")
        print(f"CPU, speakers changing {rate:.1f}/s: {busy:6.2f} % of one core   (goal <= 3 %)")
        print(f"    by process: {split_text(busy_split)}")
        if args.threads:
            print(threads_text(busy_threads))
        print(f"CPU, idle with the same roster:      {idle:6.2f} % of one core   (goal <= 0.1 %)")
        print(f"    by process: {split_text(idle_split)}")
        if args.threads:
            print(threads_text(idle_threads))
        print(f"PSS of the process tree:             {pss:6.1f} MiB             (goal <= 200 MiB)")
        if args.threads:
            for pid in pids:
                print(f"      {pid:>8} {name_of(f'/proc/{pid}'):20s} {pss_kib([pid]) / 1024:7.1f} MiB")
        if args.hold > 0:
            print("holding: " + " ".join(f"{name_of(f'/proc/{p}')}={p}" for p in pids), flush=True)
            time.sleep(args.hold)
    finally:
        hud.close()
        fake.close()
        if game:
            game.terminate()
            game.wait(10)


if __name__ == "__main__":
    main()
