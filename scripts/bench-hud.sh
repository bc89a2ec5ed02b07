#!/usr/bin/env bash
# Benchmarks of tirnhud (figures printed, nothing asserted):
#   - serving a 16 MiB image through the "hudcache" handler;
#   - start-up time to a loaded page, cold and warm;
#   - frames per second from the fake tirnApp into the page
#     (pipe -> client -> pump -> forwarder -> webview -> page intake).
# The last two run the real tirnhud under Xvfb + openbox + xcompmgr.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset linux >/dev/null
cmake --build --preset linux -j2 --target tirnhud fake-tirnapp cache_bench >/dev/null

echo "== hudcache"
build/linux/hud/cache_bench "${HUDCACHE_ROUNDS:-30}"

echo "== tirnhud start-up and frame throughput"
tests/tools/with-xvfb.sh --wm --compositor -- /usr/bin/python3 scripts/bench-hud.py \
  --tirnhud build/linux/hud/tirnhud \
  --fake build/linux/tests/tools/fake-tirnapp/fake-tirnapp "$@"
