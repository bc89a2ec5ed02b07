#!/usr/bin/env bash
# The main job: builds tirncap-daemon and shares a synthetic screen with a
# test-tone audio track to a local WHIP ingest server (aiortc), showing the
# daemon's records and the frames the ingest decoded, then stops it with
# "stop" on its standard input, as tirnApp does.
#
# usage: demo.sh                  a synthetic screen
#        demo.sh --window         a real X11 window: a window with a moving test
#                                 picture, on DISPLAY or, without one, on a
#                                 private Xvfb server with a window manager
#        demo.sh --window=ID      the X11 window ID (an id `sources` lists)
# With a window, the last picture the ingest decoded is kept as
# build/demo-window.png.
#
# As root the capture and the ingest run inside a private network namespace,
# so no packet reaches a real interface. No public STUN server is used.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

build=build/linux
daemon=$build/capture-daemon/tirncap-daemon
standin=$build/capture-daemon/standin/hw
kShareSeconds=4   # how long the demo lets media flow before "stop"
kWaitSteps=300    # x 0.1 s: bound on every wait below

if [ "${1-}" != "--inside" ]; then
  case "${1-}" in
    "") source=synthetic ;;
    --window) source=testwindow ;;
    --window=*) source=${1#--window=} ;;
    *) echo "usage: $0 [--window[=ID]]" >&2; exit 2 ;;
  esac
  scripts/setup.sh
  cmake --preset linux >/dev/null
  cmake --build --preset linux -j "$(nproc)" --target tirncap-daemon tirncap_standin tirncap_test_window >/dev/null
  if [ ! -x "$daemon" ]; then
    echo "demo: tirncap-daemon did not build" >&2
    exit 1
  fi
  echo "\$ tirncap-daemon probe"
  probe=$("$daemon" probe 2>/dev/null)
  echo "$probe"
  if [ "$source" = synthetic ]; then
    echo "\$ tirncap-daemon sources"
    "$daemon" sources 2>/dev/null || true
    echo
  fi
  inside=("$0" --inside "$probe" "$source")
  if [ "$source" != synthetic ] && [ -z "${DISPLAY-}" ]; then
    echo "demo: no DISPLAY; the window lives on a private Xvfb server with a window manager"
    inside=(tests/tools/with-xvfb.sh --wm -- "${inside[@]}")
  fi
  if [ "$(id -u)" -eq 0 ]; then
    echo "demo: running the capture inside a private network namespace"
    exec tests/tools/netns-run.sh "${inside[@]}"
  fi
  echo "demo: not root, so no private network namespace; ICE uses this machine's own addresses"
  exec "${inside[@]}"
fi
probe=${2-}
source=${3-synthetic}

work=$(mktemp -d /tmp/tirncap-demo.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export TIRNCAP_STUN_SERVER=   # never a public server in the demo
if [[ "$probe" != *'"available":true'* ]]; then
  echo "demo: this machine has no hardware H.264 encoder; the demo uses the test stand-in encoder (tests only, never shipped)"
  export GST_PLUGIN_PATH=$root/$standin GST_REGISTRY=$work/registry.bin
fi

# wait_for FILE PATTERN: bounded wait until a line of FILE matches.
wait_for() {
  for _ in $(seq "$kWaitSteps"); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "demo: gave up waiting for $2 in $1" >&2
  return 1
}

# What to share: the test pattern, the test window, or the window given.
source_args=(--synthetic --width 1280 --height 720)
if [ "$source" != synthetic ]; then
  if [ "$source" = testwindow ]; then
    coproc TESTWINDOW { "$build/capture-daemon/tirncap_test_window" --x 120 --y 90 --width 960 --height 540 --title "tirncap demo window"; }
    pids+=("$TESTWINDOW_PID")
    read -r -t 30 mapped <&"${TESTWINDOW[0]}"
    source=$(sed -n 's/.*"window":\([0-9]*\).*/\1/p' <<<"$mapped")
  fi
  echo "\$ tirncap-daemon sources"
  "$daemon" sources 2>/dev/null || true
  source_args=(--source "$source" --source-type window)
fi

# Audio: a private PulseAudio server whose default sink plays a 440 Hz tone;
# the daemon captures that sink's monitor.
eval "$(tests/tools/pulse-server.sh start --owner $$)"
pids+=("$TIRN_PULSE_PID")
gst-launch-1.0 -q audiotestsrc is-live=true freq=440 volume=0.3 ! pulsesink >/dev/null 2>&1 &
pids+=($!)

# The ingest: answers the WHIP offer and decodes what arrives.
token=demo-token-$RANDOM
/usr/bin/python3 tests/tools/whip-ingest/ingest.py --token "$token" --every 30 >"$work/ingest.out" 2>"$work/ingest.err" &
pids+=($!)
wait_for "$work/ingest.out" '"listening"'
port=$(sed -n 's/.*"port":\([0-9]*\).*/\1/p' "$work/ingest.out" | head -1)
echo "demo: WHIP ingest listening on http://127.0.0.1:$port/whip"

# The daemon, fed through a pipe for its control line.
mkfifo "$work/control"
cmd=("$daemon" capture --whip-server "http://127.0.0.1:$port" --token "$token" --channel demo
     "${source_args[@]}" --fps 30 --audio system)
echo "\$ ${cmd[*]//$token/***}"
"${cmd[@]}" <"$work/control" >"$work/records.out" 2>"$work/daemon.err" &
daemon_pid=$!
pids+=("$daemon_pid")
exec 3>"$work/control"

wait_for "$work/records.out" '"event"' || true
echo "--- daemon records (standard output)"
cat "$work/records.out"
if ! grep -q '"event":"ready"' "$work/records.out"; then
  echo "demo: the capture did not become ready; its log:" >&2
  cat "$work/daemon.err" >&2
  exit 1
fi
wait_for "$work/ingest.out" '"audio_frame"'
sleep "$kShareSeconds"

echo "--- what the ingest received and decoded"
grep -E '"(post|track|video_frame|audio_frame)"' "$work/ingest.out" | head -12
curl -s "http://127.0.0.1:$port/status"
echo
if [ "${source_args[0]}" = --source ]; then
  curl -s "http://127.0.0.1:$port/frame" -o "$work/picture.ppm" &&
    convert "$work/picture.ppm" "$root/build/demo-window.png" &&
    echo "demo: the last picture the ingest decoded: build/demo-window.png"
fi

echo "\$ echo stop > daemon's standard input"
echo stop >&3
exec 3>&-
for _ in $(seq "$kWaitSteps"); do
  kill -0 "$daemon_pid" 2>/dev/null || break
  sleep 0.1
done
wait "$daemon_pid" && code=0 || code=$?
echo "--- daemon records after stop"
cat "$work/records.out"
echo "daemon exit code: $code"
grep -E '"delete"' "$work/ingest.out" || echo "demo: the ingest saw no DELETE" >&2
echo "--- daemon log (standard error), first lines"
head -n 25 "$work/daemon.err"
[ "$code" -eq 0 ] && grep -q '"event":"stopped","reason":"stdin"' "$work/records.out"
