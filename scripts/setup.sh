#!/usr/bin/env bash
# Installs everything the suite needs on Debian 12: the Debian packages listed
# in scripts/apt-packages.txt and the HUD page's npm packages from its lock
# file, the WebView2 SDK from NuGet into build/nuget for the Windows build,
# and GStreamer for the Windows build (scripts/build-gstreamer-windows.sh).
# Idempotent and quiet when everything is already there.
#
#   scripts/setup.sh [--without-gstreamer-windows]
#
# The option leaves the GStreamer stack to the caller (scripts/test.sh builds
# it beside the native build).
set -euo pipefail
cd "$(dirname "$0")/.."

gstreamer_windows=1
case "${1:-}" in
  "") ;;
  --without-gstreamer-windows) gstreamer_windows=0 ;;
  *)
    echo "usage: scripts/setup.sh [--without-gstreamer-windows]" >&2
    exit 2
    ;;
esac

mapfile -t packages < <(sed -e 's/#.*//' scripts/apt-packages.txt | tr ' ' '\n' | sed '/^$/d')

missing=()
for pkg in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$pkg")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${#missing[@]} Debian packages: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q >/dev/null
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
fi

# The HUD page: install from the committed lock file, only when it changed.
if [ -f hud/web/package-lock.json ]; then
  stamp=hud/web/node_modules/.tirn-lock-stamp
  if [ ! -f "$stamp" ] || ! cmp -s hud/web/package-lock.json "$stamp"; then
    echo "setup: installing the HUD page's npm packages"
    (cd hud/web && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
    cp hud/web/package-lock.json "$stamp"
  fi
fi

# The WebView2 SDK for tirnhud.exe: headers and the loader DLL from the NuGet
# package, restored by `dotnet` into the build tree at the version pinned in
# hud/webview2-sdk/restore.csproj. Without it the Windows build stops at
# configure and says to run this script.
wv2_version=$(sed -n 's/.*Microsoft.Web.WebView2" Version="\[\([0-9.]*\)\]".*/\1/p' \
  hud/webview2-sdk/restore.csproj)
wv2_dir=build/nuget/microsoft.web.webview2/$wv2_version
if [ ! -f "$wv2_dir/build/native/include/WebView2.h" ]; then
  if command -v dotnet >/dev/null; then
    echo "setup: restoring Microsoft.Web.WebView2 $wv2_version with dotnet"
    mkdir -p build/nuget
    if ! DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 dotnet restore \
        hud/webview2-sdk/restore.csproj --packages "$PWD/build/nuget" \
        -p:BaseIntermediateOutputPath="$PWD/build/nuget/obj/" >build/nuget/restore.log 2>&1; then
      echo "setup: WARNING: the WebView2 SDK could not be restored (build/nuget/restore.log):"
      tail -5 build/nuget/restore.log
    fi
  else
    echo "setup: WARNING: no dotnet command; the WebView2 SDK is not restored"
  fi
fi

# GStreamer for the Windows build, cross-built from Debian's sources into the
# machine-wide cache (returns at once when that stack is already built).
if [ "$gstreamer_windows" = 1 ]; then
  scripts/build-gstreamer-windows.sh >/dev/null
fi
