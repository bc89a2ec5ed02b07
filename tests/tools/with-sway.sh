#!/usr/bin/env bash
# with-sway.sh [--size WxH] -- command [args...]
# Runs a command inside a private headless Wayland session: sway on its
# headless backend with the software renderer and no input devices, one
# output (HEADLESS-1) of the given size, and Xwayland started at once. The
# command gets WAYLAND_DISPLAY, XDG_RUNTIME_DIR, XDG_SESSION_TYPE=wayland and
# DISPLAY naming the Xwayland server: what a program sees in a Wayland
# desktop session that also runs X11 programs.
# sway refuses to run as root, so as root it runs as `nobody` (the command
# itself keeps running as the caller). Everything started here is stopped
# when the command ends; the command's exit status is returned.
set -euo pipefail

size=1280x720
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size=$2; shift ;;
    --) shift; break ;;
    *) break ;;
  esac
  shift
done
[ $# -gt 0 ] || { echo "usage: $0 [--size WxH] -- COMMAND [ARGS...]" >&2; exit 2; }

as_user=()
if [ "$(id -u)" -eq 0 ]; then
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
fi

dir=$(mktemp -d /tmp/tirn-sway.XXXXXX)
runtime=$dir/runtime
mkdir -m 700 "$runtime"
cat >"$dir/config" <<EOF
output HEADLESS-1 resolution $size position 0 0
xwayland force
default_border none
exec xhost +si:localuser:$(id -un) >/dev/null && printenv DISPLAY >$dir/display.tmp && mv $dir/display.tmp $dir/display
EOF
chmod 755 "$dir"
chmod 644 "$dir/config"
if [ ${#as_user[@]} -gt 0 ]; then
  chown nobody:nogroup "$dir" "$runtime"
fi

sway_pid=
cleanup() {
  if [ -n "$sway_pid" ]; then
    kill "$sway_pid" 2>/dev/null || true
    wait "$sway_pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT

env -i PATH=/usr/bin:/bin HOME="$dir" XDG_RUNTIME_DIR="$runtime" XDG_CONFIG_HOME="$dir" \
  WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
  "${as_user[@]}" sway -c "$dir/config" >"$dir/sway.log" 2>&1 &
sway_pid=$!

ready=0
for _ in $(seq 1 300); do
  if [ -s "$dir/display" ] && [ -S "$runtime/wayland-1" ]; then
    ready=1
    break
  fi
  kill -0 "$sway_pid" 2>/dev/null || break
  sleep 0.1
done
if [ "$ready" != 1 ]; then
  echo "with-sway: sway did not come up; its output:" >&2
  cat "$dir/sway.log" >&2
  exit 1
fi

export XDG_RUNTIME_DIR=$runtime WAYLAND_DISPLAY=wayland-1 XDG_SESSION_TYPE=wayland
DISPLAY=$(cat "$dir/display")
export DISPLAY
# Xwayland answers once it has finished starting.
x_ready=0
for _ in $(seq 1 100); do
  if xdpyinfo >/dev/null 2>&1; then
    x_ready=1
    break
  fi
  sleep 0.1
done
if [ "$x_ready" != 1 ]; then
  echo "with-sway: Xwayland on $DISPLAY does not answer; sway's output:" >&2
  cat "$dir/sway.log" >&2
  exit 1
fi

set +e
"$@"
