#!/usr/bin/env bash
# The main job: builds the suite and shows what tirncap-daemon answers on
# this machine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)" >/dev/null

daemon=build/linux/capture-daemon/tirncap-daemon
if [ ! -x "$daemon" ]; then
  echo "demo: tirncap-daemon is not built yet" >&2
  exit 1
fi
echo "\$ tirncap-daemon probe"
"$daemon" probe
echo "\$ tirncap-daemon sources"
"$daemon" sources
