#!/usr/bin/env bash
# Runs one capture benchmark program: builds the daemon and the stand-in
# encoder, then runs `scripts/<PROGRAM>.py --daemon .. --standin .. ARGS`,
# as root inside a private network namespace (tests/tools/netns-run.sh).
# usage: capture-bench.sh PROGRAM [ARGS...]
set -euo pipefail
cd "$(dirname "$0")/.."
program=$1
shift
cmake --preset linux >/dev/null
cmake --build --preset linux -j2 --target tirncap-daemon tirncap_standin >/dev/null
args=(/usr/bin/python3 "scripts/$program.py" --daemon build/linux/capture-daemon/tirncap-daemon
      --standin build/linux/capture-daemon/standin/hw "$@")
if [ "$(id -u)" -eq 0 ]; then
  exec tests/tools/netns-run.sh "${args[@]}"
fi
exec "${args[@]}"
