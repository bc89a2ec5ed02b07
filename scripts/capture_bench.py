"""What the capture benchmarks (bench-capture.py, bench-latency.py) share:
their command line, the end-to-end suite's process helpers set up for them,
the machine's load and the statistics they print."""

import argparse
import os
import statistics
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import capture_e2e as e2e  # noqa: E402  (the same process helpers as the tests)


def arguments(description):
    """The options every capture benchmark takes; callers add their own."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--daemon", required=True)
    parser.add_argument("--standin", required=True)
    return parser


def prepare(args):
    """Points the end-to-end helpers at the daemon and the stand-in; answers a
    fresh working folder."""
    e2e.OPTIONS.update(daemon=args.daemon, standin=args.standin,
                       registries=tempfile.mkdtemp(prefix="tirncap-bench-registry-"))
    return tempfile.mkdtemp(prefix="tirncap-bench-")


def load_average():
    """The 1, 5 and 15 minute load averages, as the kernel writes them."""
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def percentile(values, fraction):
    """The value below which `fraction` of the values lie (nearest rank)."""
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def spread(values):
    """median, min and max in one printable piece."""
    return f"median {statistics.median(values):7.1f}   min {min(values):7.1f}   max {max(values):7.1f}"


def tail(values):
    """p50, p99 and max in one printable piece."""
    return f"p50 {statistics.median(values):7.1f}   p99 {percentile(values, 0.99):7.1f}   max {max(values):7.1f}"
