#!/usr/bin/env bash
# Runs a Windows program under Wine (cmake/wine-run.sh) with the Windows
# version Wine reports to that program alone set first (Wine's per-program
# AppDefaults), for code that checks the version: the test prefix reports
# Windows 7.
# usage: wine-app-version.sh VERSION EXE [ARG...]   (VERSION: win10, win81, ...)
set -euo pipefail
version=$1
exe=$2
shift 2
run="$(dirname "$0")/../../cmake/wine-run.sh"
"$run" reg add "HKCU\\Software\\Wine\\AppDefaults\\$(basename "$exe")" /v Version /d "$version" /f \
  >/dev/null 2>&1
exec "$run" "$exe" "$@"
