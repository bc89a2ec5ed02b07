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
desktop's settings (GTK animations off), which stills the fake game scene."""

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
    """{(pid, tid): (process name, run time in seconds)} for every thread of
    `pids` now."""
    out = {}
    for pid in pids:
        name = name_of(pid)
        try:
            tasks = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tasks:
            try:
                with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                    out[(pid, tid)] = (name, int(f.read().split()[0]) / 1e9)
            except OSError:
                pass
    return out


def name_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def cpu_used(before, after):
    """Run time per process name between two thread_times() snapshots. A
    thread that ended in between is missing from `after`, so its last run
    is not counted (a thread's times never go down)."""
    out = {}
    for key, (name, seconds) in after.items():
        out[name] = out.get(name, 0.0) + seconds - before.get(key, (name, 0.0))[1]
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
    used = cpu_used(before, thread_times(tree(hud_pid)))
    elapsed = time.monotonic() - start
    split = {name: 100.0 * value / elapsed for name, value in used.items()}
    return 100.0 * sum(used.values()) / elapsed, n / elapsed, split


def split_text(split):
    return ", ".join(f"{name} {share:.2f} %" for name, share in sorted(split.items()))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tirnhud", required=True)
    parser.add_argument("--fake", required=True)
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--mode", choices=["stage", "normal"], default="stage")
    parser.add_argument("--still", action="store_true")
    parser.add_argument("--game", help="the stand-in game for --mode normal")
    args = parser.parse_args()
    # tirnhud runs in its own work folder: relative paths would point nowhere.
    args.tirnhud, args.fake = os.path.abspath(args.tirnhud), os.path.abspath(args.fake)
    if args.mode == "normal" and not args.game:
        parser.error("--mode normal needs --game")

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
            {"t": "settings", "settings": {"startupHint": False, "voice": {"pinned": True}}},
            {"t": "session.start", "session": {"id": "bench", "cacheRoot": workdir}},
            {"t": "roster", "sessionId": "bench", "entries": members},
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

        def churn(n):
            speakers = [f"u{(n + k) % 10}" for k in range(n % 3 + 1)]
            fake.send({"t": "speaking", "sessionId": "bench", "users": speakers})

        busy, rate, busy_split = measure(hud.proc.pid, args.seconds, churn)
        fake.send({"t": "speaking", "sessionId": "bench", "users": []})
        time.sleep(2)
        idle, _, idle_split = measure(hud.proc.pid, args.seconds)
        pids = tree(hud.proc.pid)
        pss = pss_kib(pids) / 1024
        with open("/proc/loadavg") as f:
            load = " ".join(f.read().split()[:3])
        print(f"mode: {args.mode}{' (reduced motion)' if args.still else ''}; "
              f"machine load average {load}")
        print(f"processes measured: {len(pids)} (tirnhud and its webview processes)")
        print(f"CPU, speakers changing {rate:.1f}/s: {busy:6.2f} % of one core   (goal <= 3 %)")
        print(f"    by process: {split_text(busy_split)}")
        print(f"CPU, idle with the same roster:      {idle:6.2f} % of one core   (goal <= 0.1 %)")
        print(f"    by process: {split_text(idle_split)}")
        print(f"PSS of the process tree:             {pss:6.1f} MiB             (goal <= 200 MiB)")
    finally:
        hud.close()
        fake.close()
        if game:
            game.terminate()
            game.wait(10)


if __name__ == "__main__":
    main()
