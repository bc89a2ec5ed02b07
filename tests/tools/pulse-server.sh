#!/usr/bin/env bash
# pulse-server.sh: a private PulseAudio server for tests.
#
# The server lives in a private runtime folder of its own (its own
# XDG_RUNTIME_DIR, PULSE_RUNTIME_PATH and HOME), reads no system or user
# configuration, opens no real audio device and has one null sink,
# "tirn_null", as its default sink (so "tirn_null.monitor" is the monitor
# source). It works as root (CI runs as root without any PulseAudio daemon).
#
# Three ways to use it:
#
#   pulse-server.sh run -- command [args...]
#       Starts a server, runs the command with the client environment
#       exported, stops the server and returns the command's exit status.
#
#   pulse-server.sh serve [--owner PID]
#       Starts a server and prints the client environment on standard output,
#       one KEY=VALUE line each (PULSE_SERVER=unix:..., PULSE_RUNTIME_PATH,
#       PULSE_CLIENTCONFIG, PULSE_SINK, PULSE_MONITOR, TIRN_PULSE_DIR), then
#       the line "ready". The server stops when standard input reaches end of
#       file (so a test that holds the write end of a pipe owns it, and a
#       crash of that test stops it too), or, with --owner, when process PID
#       ends. Exits non-zero with a message on standard error when the server
#       does not come up.
#
#   eval "$(pulse-server.sh start --owner $$)"
#       For shell scripts: starts a detached server owned by process PID and
#       prints `export` lines for the same variables plus TIRN_PULSE_PID (kill
#       it to stop the server early).
#
# Every wait here is bounded; the server's own log is kept in
# $TIRN_PULSE_DIR/pulseaudio.log while it runs.
set -euo pipefail

kSink=tirn_null
kStartAttempts=100 # x 0.05 s: a server that is not up after 5 s has failed
self=$(readlink -f "$0")

usage() {
  sed -n '2,30p' "$self" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

# Starts pulseaudio in $dir (set by the caller) and waits until it answers.
# Sets $server_pid and $server.
start_server() {
  mkdir -p "$dir/runtime" "$dir/home"
  chmod 700 "$dir/runtime"
  cat >"$dir/client.conf" <<EOF
autospawn = no
EOF
  cat >"$dir/server.pa" <<EOF
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/runtime/native
load-module module-null-sink sink_name=$kSink sink_properties=device.description=TirnNull
set-default-sink $kSink
EOF
  server="unix:$dir/runtime/native"
  # --pdeathsig: if this script dies without running its trap (SIGKILL), the
  # server goes with it.
  env -i PATH="$PATH" HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" \
    XDG_CONFIG_HOME="$dir/home/.config" PULSE_RUNTIME_PATH="$dir/runtime" \
    PULSE_STATE_PATH="$dir/home/state" \
    setpriv --pdeathsig TERM -- \
    pulseaudio --daemonize=no --system=false --exit-idle-time=-1 --disallow-exit \
    --disallow-module-loading=false --use-pid-file=false --realtime=false \
    --high-priority=false --log-target=stderr --log-level=notice \
    -n -F "$dir/server.pa" >"$dir/pulseaudio.log" 2>&1 &
  server_pid=$!
  local i
  for ((i = 0; i < kStartAttempts; i++)); do
    if ! kill -0 "$server_pid" 2>/dev/null; then
      break
    fi
    if PULSE_SERVER=$server PULSE_CLIENTCONFIG=$dir/client.conf \
      pactl get-default-sink >/dev/null 2>&1; then
      return 0
    fi
    sleep 0.05
  done
  echo "pulse-server: PulseAudio did not start; its log:" >&2
  cat "$dir/pulseaudio.log" >&2 || true
  return 1
}

stop_server() {
  if [ -n "${server_pid:-}" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=
  fi
  if [ -n "${dir:-}" ] && [ -d "$dir" ]; then
    rm -rf "$dir"
  fi
}

client_env() {
  printf '%s=%s\n' \
    PULSE_SERVER "$server" \
    PULSE_RUNTIME_PATH "$dir/runtime" \
    PULSE_CLIENTCONFIG "$dir/client.conf" \
    PULSE_SINK "$kSink" \
    PULSE_MONITOR "$kSink.monitor" \
    TIRN_PULSE_DIR "$dir"
}

new_dir() {
  dir=$(mktemp -d "${TMPDIR:-/tmp}/tirn-pulse.XXXXXX")
}

cmd=${1:-}
[ $# -gt 0 ] && shift
owner=
case "$cmd" in
  run)
    [ "${1:-}" = "--" ] && shift
    [ $# -gt 0 ] || usage
    trap stop_server EXIT
    trap 'exit 143' TERM INT
    new_dir
    start_server
    while IFS='=' read -r key value; do
      export "$key=$value"
    done < <(client_env)
    set +e
    "$@"
    status=$?
    set -e
    exit $status
    ;;
  serve)
    if [ "${1:-}" = "--owner" ]; then owner=${2:?--owner needs a process id}; fi
    trap stop_server EXIT
    trap 'exit 143' TERM INT HUP PIPE
    new_dir
    start_server
    client_env
    echo ready
    # Stop at whichever comes first: the server ends, the owner ends, or
    # standard input is closed. `tail --pid` returns when the owner exits.
    if [ -n "$owner" ]; then
      tail --pid="$owner" -f /dev/null &
    else
      # An explicit redirection: a background job's standard input would
      # otherwise be /dev/null.
      cat <&0 >/dev/null &
    fi
    watcher=$!
    set +e
    wait -n "$server_pid" "$watcher"
    set -e
    kill "$watcher" 2>/dev/null || true
    exit 0
    ;;
  start)
    [ "${1:-}" = "--owner" ] || usage
    owner=${2:?--owner needs a process id}
    out=$(mktemp "${TMPDIR:-/tmp}/tirn-pulse-start.XXXXXX")
    setsid "$self" serve --owner "$owner" </dev/null >"$out" 2>&1 &
    pid=$!
    for ((i = 0; i < kStartAttempts * 2; i++)); do
      grep -qx ready "$out" && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    if ! grep -qx ready "$out"; then
      cat "$out" >&2
      rm -f "$out"
      kill "$pid" 2>/dev/null || true
      exit 1
    fi
    grep -v '^ready$' "$out" | grep '=' | while IFS='=' read -r key value; do
      printf 'export %s=%q\n' "$key" "$value"
    done
    printf 'export TIRN_PULSE_PID=%s\n' "$pid"
    rm -f "$out"
    ;;
  *)
    usage
    ;;
esac
