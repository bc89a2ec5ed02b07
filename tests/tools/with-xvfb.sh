#!/usr/bin/env bash
# with-xvfb.sh [--wm] [--compositor] [--size WxH] -- command [args...]
# Runs a command against a private Xvfb server (its own display number),
# optionally with an EWMH window manager (openbox) and a compositing manager
# (xcompmgr, needed for real transparency). Everything started here is
# stopped when the command ends; the command's exit status is returned.
set -euo pipefail

wm=0 comp=0 size=1920x1080
while [ $# -gt 0 ]; do
  case "$1" in
    --wm) wm=1 ;;
    --compositor) comp=1 ;;
    --size) size=$2; shift ;;
    --) shift; break ;;
    *) break ;;
  esac
  shift
done

pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

fdfile=$(mktemp)
Xvfb -displayfd 5 -screen 0 "${size}x24" -nolisten tcp +extension RANDR +extension Composite 5>"$fdfile" 2>/dev/null &
pids+=($!)
for _ in $(seq 1 100); do
  [ -s "$fdfile" ] && break
  sleep 0.05
done
display=$(head -n1 "$fdfile")
rm -f "$fdfile"
[ -n "$display" ] || { echo "with-xvfb: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"

if [ "$wm" = 1 ]; then
  # Ready once it has announced itself and published the work area (the
  # second comes a moment after the first; tests and the HUD read it). On a
  # busy machine openbox may start slowly or quit on its first try: it gets
  # three tries within a minute, and its own output shows when none works.
  wm_log=$(mktemp)
  wm_ready=0 wm_start=$SECONDS
  for attempt in 1 2 3; do
    openbox --sm-disable >"$wm_log" 2>&1 &
    wm_pid=$!
    pids+=("$wm_pid")
    try_start=$SECONDS
    while [ $((SECONDS - try_start)) -lt 20 ] && kill -0 "$wm_pid" 2>/dev/null; do
      props=$(xprop -root _NET_SUPPORTING_WM_CHECK _NET_WORKAREA 2>/dev/null || true)
      if grep -q 'window id' <<<"$props" && grep -q '^_NET_WORKAREA.*=' <<<"$props"; then
        wm_ready=1
        break 2
      fi
      sleep 0.05
    done
    echo "with-xvfb: openbox not ready after $((SECONDS - try_start)) s (try $attempt)," \
      "$(kill -0 "$wm_pid" 2>/dev/null && echo "still running" || echo "exited")" >&2
    kill "$wm_pid" 2>/dev/null || true
    wait "$wm_pid" 2>/dev/null || true
  done
  if [ "$wm_ready" != 1 ]; then
    echo "with-xvfb: openbox did not come up in $((SECONDS - wm_start)) s; its output:" >&2
    cat "$wm_log" >&2
    rm -f "$wm_log"
    exit 1
  fi
  rm -f "$wm_log"
fi
if [ "$comp" = 1 ]; then
  xcompmgr >/dev/null 2>&1 &
  pids+=($!)
  sleep 0.2
fi

set +e
"$@"
status=$?
set -e
exit $status
