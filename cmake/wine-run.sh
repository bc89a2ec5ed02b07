#!/usr/bin/env bash
# Runs a Windows executable under Wine for CTest. The prefix is private to
# the test run (TIRN_WINEPREFIX, created on first use); without a display an
# Xvfb server is started for the one command.
set -euo pipefail

prefix=${TIRN_WINEPREFIX:-${TMPDIR:-/tmp}/tirn-wine-$(id -u)}
export WINEPREFIX=$prefix
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}
wine_bin=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)

mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [ ! -f "$prefix/system.reg" ]; then
    "$wine_bin" wineboot -i >/dev/null 2>&1 || true
    wineserver -w 2>/dev/null || true
  fi
) 9>"$prefix.lock"

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$wine_bin" "$@"
fi
exec "$wine_bin" "$@"
