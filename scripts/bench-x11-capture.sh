#!/usr/bin/env bash
# X11 window capture benchmark: tirncap-daemon against a plain gst-launch
# ximagesrc pipeline with the same encoder, side by side, sharing a
# 1920x1080 window moving at 60/s: capture -> arrival latency p50/p99 and
# CPU per second, with their ratios. Prints figures only
# (scripts/bench-x11-capture.py), as root inside a private network namespace
# with its own Xvfb and window manager.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset linux >/dev/null
cmake --build --preset linux -j2 --target tirncap-daemon tirncap_standin tirncap_test_window >/dev/null
exec tests/tools/netns-run.sh tests/tools/with-xvfb.sh --wm --size 2560x1440 -- \
  /usr/bin/python3 scripts/bench-x11-capture.py --daemon build/linux/capture-daemon/tirncap-daemon \
  --standin build/linux/capture-daemon/standin/hw --test-window build/linux/capture-daemon/tirncap_test_window "$@"
