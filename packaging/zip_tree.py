#!/usr/bin/python3
"""Writes a folder into a zip whose bytes depend only on the files' paths and
contents: entries in byte order of their paths, one fixed time stamp, fixed
permissions (0755 for executables and DLLs, 0644 for the rest), no extra
fields, deflated at one level.

usage: zip_tree.py FOLDER ZIP

The entries are named FOLDER's base name and the path below it, so the zip
unpacks into one folder. SOURCE_DATE_EPOCH sets the time stamp (the default
is 2026-01-01 00:00).
"""

import os
import sys
import time
import zipfile

DEFAULT_EPOCH = 1767225600  # 2026-01-01 00:00:00 UTC
EXECUTABLE_SUFFIXES = (".exe", ".dll")


def entries(folder):
    top = os.path.basename(os.path.normpath(folder))
    found = []
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        for name in files:
            path = os.path.join(root, name)
            if os.path.islink(path):
                raise SystemExit(f"zip_tree: {path} is a link; a zip for Windows holds files only")
            rel = os.path.relpath(path, folder).replace(os.sep, "/")
            found.append((f"{top}/{rel}", path))
    return sorted(found, key=lambda e: e[0].encode())


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    folder, out = sys.argv[1], sys.argv[2]
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", DEFAULT_EPOCH))
    stamp = time.gmtime(max(epoch, 315532800))[:6]  # zip time starts in 1980
    tmp = out + ".tmp"
    with zipfile.ZipFile(tmp, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for name, path in entries(folder):
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3  # Unix, so the permissions below are kept
            mode = 0o755 if name.lower().endswith(EXECUTABLE_SUFFIXES) else 0o644
            info.external_attr = (0o100000 | mode) << 16
            with open(path, "rb") as f:
                z.writestr(info, f.read(), compresslevel=9)
    os.replace(tmp, out)


if __name__ == "__main__":
    main()
