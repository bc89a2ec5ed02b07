#!/usr/bin/env bash
# CPU and memory of the HUD view (figures printed, nothing asserted): the
# real tirnhud in stage mode under Xvfb + openbox + xcompmgr, fed a
# 10-member channel by the fake tirnApp, with the speakers changing 20 times
# a second and then idle. --mode normal draws it over the stand-in game.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset linux >/dev/null
cmake --build --preset linux --target tirnhud fake-tirnapp attach_game_x11 >/dev/null

tests/tools/with-xvfb.sh --wm --compositor -- /usr/bin/python3 scripts/bench-hud-view.py \
  --tirnhud build/linux/hud/tirnhud \
  --fake build/linux/tests/tools/fake-tirnapp/fake-tirnapp \
  --game "$(find build/linux -name attach_game_x11 -type f -executable | head -n1)" "$@"
