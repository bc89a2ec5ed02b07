#!/usr/bin/env bash
# Sets up, builds and runs every test suite: the native build's tests (unit,
# GStreamer pipelines, WebRTC end to end, PulseAudio, X11 windows under Xvfb),
# the Windows build's tests under Wine, and the HUD page's tests.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh --without-gstreamer-windows

jobs=$(nproc)

# GStreamer for the Windows build comes from the machine-wide cache at once
# when it is there. A machine that has not built it yet spends about half an
# hour on it: it builds at low priority beside the format checks, the native
# build and tests and the page tests, none of which need it, and fills the
# time the native work leaves a core idle. (In a process group of its own,
# so that the whole build stops when this script ends early; the next run
# resumes at the package it was building.)
mkdir -p build
gstwin_log=build/gstreamer-windows.log
# A new session is a scheduling group of its own, whose weight nice alone
# would not lower: the group is lowered too, so the tests keep their pace.
setsid bash -c 'echo 10 >/proc/self/autogroup 2>/dev/null || true
  exec nice -n 10 scripts/build-gstreamer-windows.sh' >"$gstwin_log" 2>&1 &
gstwin_pid=$!
trap 'kill -- -"$gstwin_pid" 2>/dev/null || true' EXIT

# Compiled objects are reused across clones and build folders of this
# machine: paths are hashed relative to the clone.
export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache}
export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}

echo "== format and lint"
scripts/format.sh --check
(cd hud/web && npm run --silent format:check && npm run --silent lint)

echo "== native build"
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$jobs"

echo "== native tests"
ctest --preset linux -j "$jobs"

echo "== HUD page tests"
(cd hud/web && npm test --silent)

echo "== GStreamer for Windows"
if ! wait "$gstwin_pid"; then
  echo "building GStreamer for Windows failed ($gstwin_log):"
  tail -40 "$gstwin_log"
  exit 1
fi
trap - EXIT
# Its build time per package and in all, or the cached prefix.
grep -E '^gstreamer-windows: (.* built in |stack ready|cached)' "$gstwin_log" || true

echo "== Windows build (mingw-w64)"
# Configure stops when the WebView2 SDK that setup restores is missing.
cmake --preset windows-cross >/dev/null
cmake --build --preset windows-cross -j "$jobs"

echo "== Windows release bundle and check kit"
scripts/package-windows.sh

echo "== Windows tests under Wine"
export TIRN_WINEPREFIX=$PWD/build/windows/wineprefix
rm -rf "$TIRN_WINEPREFIX"
# One X server for the whole Wine run: window stations need a display.
xvfb-run -a -s "-screen 0 1280x800x24" ctest --preset windows-cross -j 1
WINEPREFIX=$TIRN_WINEPREFIX wineserver -k 2>/dev/null || true

echo "== all test suites passed"
