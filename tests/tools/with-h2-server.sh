#!/usr/bin/env bash
# Runs a command beside an HTTPS server on 127.0.0.1 that speaks HTTP/2
# (ALPN "h2", nghttpd) with a certificate from a private root made for the
# run. The command gets:
#   TIRN_TEST_H2_URL       https://localhost:PORT/whip/1 (a POST answers the
#                          file whip/1: "v=0\r\n"; the certificate names
#                          localhost: curl's Schannel code matches DNS names
#                          only, never an IP address)
#   TIRN_TEST_H2_ROOT_PEM  the private root, PEM (in the environment, not a
#                          path: a Windows program under Wine reads no Unix
#                          paths)
# usage: with-h2-server.sh COMMAND [ARG...]
set -euo pipefail

dir=$(mktemp -d /tmp/tirn-h2-XXXXXX)
server=
cleanup() {
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  [ -z "$server" ] || wait "$server" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

mkdir -p "$dir/docs/whip"
printf 'v=0\r\n' >"$dir/docs/whip/1"
printf 'subjectAltName=DNS:localhost\n' >"$dir/san.ext"
{
  openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj '/CN=tirn test root' \
    -keyout "$dir/ca.key" -out "$dir/ca.pem"
  openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout "$dir/srv.key" \
    -out "$dir/srv.csr"
  openssl x509 -req -in "$dir/srv.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" \
    -CAcreateserial -days 1 -extfile "$dir/san.ext" -out "$dir/srv.pem"
} >/dev/null 2>&1

# A free port, then the server on it; up to 100 tries 50 ms apart until it
# listens.
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
nghttpd -a 127.0.0.1 -d "$dir/docs" "$port" "$dir/srv.key" "$dir/srv.pem" >"$dir/server.log" 2>&1 &
server=$!
for _ in $(seq 100); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    break
  fi
  kill -0 "$server" 2>/dev/null || { echo "with-h2-server: nghttpd ended:" >&2; cat "$dir/server.log" >&2; exit 1; }
  sleep 0.05
done

export TIRN_TEST_H2_URL="https://localhost:$port/whip/1"
TIRN_TEST_H2_ROOT_PEM=$(cat "$dir/ca.pem")
export TIRN_TEST_H2_ROOT_PEM
status=0
"$@" || status=$?
exit "$status"
