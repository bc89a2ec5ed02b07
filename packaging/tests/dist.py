"""The zips scripts/package-windows.sh leaves in dist/, as the packaging
tests open them: their names (from the build's project version), the zips
themselves, and both unpacked side by side the way a person unpacks them.

A test program calls `main()`; its tests then reach the build and dist
folders through `dist.ARGS` and the functions below.
"""

import argparse
import os
import re
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
WINE_RUN = os.path.join(ROOT, "cmake", "wine-run.sh")
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import suite_runner  # noqa: E402

ARGS = None


def version():
    with open(os.path.join(ARGS.build, "CMakeCache.txt")) as f:
        return re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.*)$", f.read(), re.M).group(1)


def bundle_name():
    return f"tirn-suite-{version()}-windows-x64"


def open_zip(kit=False):
    """The bundle's zip (or the check kit's) and its top folder's name."""
    name = bundle_name() + ("-check" if kit else "")
    path = os.path.join(ARGS.dist, name + ".zip")
    if not os.path.exists(path):
        raise AssertionError(f"{path} is missing: run scripts/package-windows.sh first "
                             "(scripts/test.sh does)")
    return zipfile.ZipFile(path), name


def unpack(folder, kit=True):
    """Unpacks the bundle (and the kit beside it) into folder; returns the
    bundle's top folder and the kit's (None without the kit)."""
    tops = []
    for want in (False, True) if kit else (False,):
        zf, top = open_zip(kit=want)
        with zf:
            zf.extractall(folder)
        tops.append(os.path.join(folder, top))
    return tops[0], tops[1] if kit else None


def main():
    """Reads --build and --dist, then runs the calling program's suites."""
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--dist", required=True)
    ARGS, rest = parser.parse_known_args()
    sys.exit(suite_runner.run([sys.argv[0]] + rest))
