#!/usr/bin/env bash
# Capture latency benchmark: builds the daemon and the stand-in encoder, then
# prints per-frame capture → ingest arrival (p50, p99) at 1280x720@30 and
# 1920x1080@60 with where the time goes. As root it runs inside a private
# network namespace. Prints figures only.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset linux >/dev/null
cmake --build --preset linux -j2 --target tirncap-daemon tirncap_standin >/dev/null
args=(/usr/bin/python3 scripts/bench-latency.py --daemon build/linux/capture-daemon/tirncap-daemon
      --standin build/linux/capture-daemon/standin/hw "$@")
if [ "$(id -u)" -eq 0 ]; then
  exec tests/tools/netns-run.sh "${args[@]}"
fi
exec "${args[@]}"
