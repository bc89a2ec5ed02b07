#!/usr/bin/env bash
# Benchmarks of tirnhud (figures printed, nothing asserted):
#   - serving a 16 MiB image through the "hudcache" handler;
#   - start-up time to a loaded page, cold and warm;
#   - frames per second from the fake tirnApp into the page
#     (pipe -> client -> pump -> forwarder -> webview -> page intake);
#   - the attach tracker: one decision, one full classification, and the
#     time from a move of the game window to the overlay's move at 60 Hz.
# The last two run the real tirnhud under Xvfb + openbox + xcompmgr.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset linux >/dev/null
cmake --build --preset linux -j2 --target tirnhud fake-tirnapp cache_bench \
  attach_bench attach_game_x11 >/dev/null

echo "== hudcache"
build/linux/hud/cache_bench "${HUDCACHE_ROUNDS:-30}"

echo "== attach tracker"
tests/tools/with-xvfb.sh --wm -- build/linux/hud/attach_bench \
  build/linux/hud/tests/attach_game_x11

echo "== tirnhud start-up and frame throughput"
tests/tools/with-xvfb.sh --wm --compositor -- /usr/bin/python3 scripts/bench-hud.py \
  --tirnhud build/linux/hud/tirnhud \
  --fake build/linux/tests/tools/fake-tirnapp/fake-tirnapp "$@"
