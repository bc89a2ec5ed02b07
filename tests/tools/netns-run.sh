#!/usr/bin/env bash
# Runs a command inside a private network namespace: loopback up plus a veth
# pair carrying 10.203.0.1/24 and 10.203.0.2/24, both ends inside the
# namespace. ICE skips loopback addresses, so WebRTC peers need a real
# interface; this one reaches nothing outside the namespace.
# Needs root; as another user it tries an unprivileged user namespace.
set -euo pipefail

if [ "${1-}" != "--inside" ]; then
  if [ $# -eq 0 ]; then
    echo "usage: $0 COMMAND [ARGS...]" >&2
    exit 2
  fi
  flags=(-n)
  if [ "$(id -u)" -ne 0 ]; then
    flags=(-r -n)
  fi
  exec unshare "${flags[@]}" -- "$0" --inside "$@"
fi
shift

ip link set lo up
ip link add tirn-veth0 type veth peer name tirn-veth1
ip addr add 10.203.0.1/24 dev tirn-veth0
ip addr add 10.203.0.2/24 dev tirn-veth1
ip link set tirn-veth0 up
ip link set tirn-veth1 up
# A browser without a media permission gathers candidates only on the
# interface of the default route; this one leads nowhere but the pair.
ip route add default dev tirn-veth0
exec "$@"
