#!/usr/bin/env bash
# The private PulseAudio test server script in its two shell forms: `run`
# (server for the length of one command) and `start --owner` (server that
# goes away with its owner). Every wait is bounded.
set -euo pipefail
script=$1

fail() { echo "FAIL: $*" >&2; exit 1; }

# run: the command reaches the server, its exit status comes back, and the
# private folder is gone afterwards.
out=$("$script" run -- sh -c 'pactl get-default-sink; echo "$TIRN_PULSE_DIR"')
sink=$(echo "$out" | sed -n 1p)
dir=$(echo "$out" | sed -n 2p)
[ "$sink" = tirn_null ] || fail "default sink is '$sink'"
[ -n "$dir" ] && [ ! -e "$dir" ] || fail "private folder '$dir' left behind"
set +e
"$script" run -- sh -c 'exit 7'
status=$?
set -e
[ "$status" = 7 ] || fail "exit status $status instead of 7"
# No system configuration: only the null sink, no real devices.
sinks=$("$script" run -- pactl list short sinks | cut -f2)
[ "$sinks" = tirn_null ] || fail "unexpected sinks: $sinks"

# start --owner: the server lives while its owner does.
fifo=$(mktemp -u)
mkfifo "$fifo"
( exec 3<"$fifo"; eval "$("$script" start --owner "$BASHPID")"
  echo "$TIRN_PULSE_PID $TIRN_PULSE_DIR" >"$fifo.info"
  pactl get-default-sink >"$fifo.sink"
  read -r -u 3 _ ) &
owner=$!
exec 4>"$fifo"
for _ in $(seq 100); do [ -s "$fifo.sink" ] && break; sleep 0.1; done
[ "$(cat "$fifo.sink" 2>/dev/null)" = tirn_null ] || fail "started server not reachable"
read -r pid dir <"$fifo.info"
kill -0 "$pid" || fail "server gone while its owner runs"
echo done >&4 # the owner ends
wait "$owner"
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$pid" 2>/dev/null || fail "server outlived its owner"
for _ in $(seq 50); do [ -e "$dir" ] || break; sleep 0.1; done
[ ! -e "$dir" ] || fail "private folder '$dir' left behind by start"
rm -f "$fifo" "$fifo.info" "$fifo.sink"
echo "pulse-server.sh: all checks passed"
