#!/usr/bin/env bash
# format.sh [--check]
# Formats the C++ sources of the folders that follow .clang-format (or, with
# --check, lists the files that do not and fails). New folders join the list
# once they have been formatted.
set -euo pipefail
cd "$(dirname "$0")/.."

folders=(common capture-daemon hud/src hud/tests hud-ipc check-kit packaging audio-helper viewer-boost tests)

mapfile -t files < <(git ls-files -- "${folders[@]}" | grep -E '\.(c|cc|cpp|h|hpp)$')
if [ "${1:-}" = "--check" ]; then
  bad=()
  for file in "${files[@]}"; do
    if ! clang-format --style=file "$file" | cmp -s - "$file"; then
      bad+=("$file")
    fi
  done
  if [ ${#bad[@]} -gt 0 ]; then
    printf 'not formatted (run scripts/format.sh):\n' >&2
    printf '  %s\n' "${bad[@]}" >&2
    exit 1
  fi
  echo "format: ${#files[@]} files follow .clang-format"
else
  clang-format --style=file -i "${files[@]}"
fi
