#!/usr/bin/env bash
# Capture start benchmark: start → "ready" with where the time goes, "stop" →
# exit, and the decoded frame rate. Prints figures only
# (scripts/bench-capture.py; built and run by capture-bench.sh).
exec "$(dirname "$0")/capture-bench.sh" bench-capture "$@"
