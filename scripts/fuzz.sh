#!/usr/bin/env bash
# fuzz.sh [seconds]: builds the HUD frame reader's libFuzzer target with clang
# (AddressSanitizer on) and runs it, one job, for the given time (default
# 60 s). The seed corpus in
# hud-ipc/fuzz/corpus is copied to a working corpus under build/fuzz; new
# crash reproducers land in build/fuzz/artifacts. Memory is capped well above
# what one 1 MiB frame needs, so a leak or an unbounded buffer shows up.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
out=build/fuzz
mkdir -p "$out/corpus" "$out/artifacts"

clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address -DASIO_STANDALONE \
  -Ihud-ipc/include hud-ipc/fuzz/frame_fuzzer.cpp hud-ipc/src/frame.cpp \
  -o "$out/frame_fuzzer"

cp -n hud-ipc/fuzz/corpus/* "$out/corpus/" 2>/dev/null || true
"$out/frame_fuzzer" "$out/corpus" hud-ipc/fuzz/corpus \
  -max_total_time="$seconds" -max_len=262144 -rss_limit_mb=1024 -timeout=10 \
  -artifact_prefix="$out/artifacts/" -print_final_stats=1
