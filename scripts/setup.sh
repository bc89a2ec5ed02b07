#!/usr/bin/env bash
# Installs everything the suite needs on Debian 12: the Debian packages listed
# in scripts/apt-packages.txt and the HUD page's npm packages from its lock
# file. Idempotent and quiet when everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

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

# GStreamer for the Windows build, cross-built from Debian's sources into the
# machine-wide cache (returns at once when that stack is already built).
scripts/build-gstreamer-windows.sh >/dev/null
