#!/usr/bin/env bash
# Capture benchmark: builds the daemon and the stand-in encoder, then prints
# start → "ready" and "stop" → exit (median of runs, with and without the
# start-up warm-up) and the decoded frame rate.
# As root it runs inside a private network namespace. Prints figures only.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset linux >/dev/null
cmake --build --preset linux -j2 --target tirncap-daemon tirncap_standin >/dev/null
args=(/usr/bin/python3 scripts/bench-capture.py --daemon build/linux/capture-daemon/tirncap-daemon
      --standin build/linux/capture-daemon/standin/hw "$@")
if [ "$(id -u)" -eq 0 ]; then
  exec tests/tools/netns-run.sh "${args[@]}"
fi
exec "${args[@]}"
