#!/usr/bin/env bash
# Capture latency benchmark: per-frame capture → ingest arrival (p50, p99)
# at 1280x720@30 and 1920x1080@60 with where the time goes. Prints figures
# only (scripts/bench-latency.py; built and run by capture-bench.sh).
exec "$(dirname "$0")/capture-bench.sh" bench-latency "$@"
