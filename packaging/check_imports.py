#!/usr/bin/python3
"""Checks that every PE file in the given folders can load where it ships:
each DLL it imports is in the same bundle (bin/, the DLL search folder of
the programs and of the plugins loaded by the daemon) or is part of Windows.
The folders after the first are the check kit's: its files may also import
what the first folder (the bundle) ships in bin/, because the kit starts
its GStreamer programs with the bundle's bin folder on the DLL path. No
shipped file may import a test-only library (x264).

usage: check_imports.py BUNDLE [KIT...]
"""

import os
import re
import subprocess
import sys

# DLLs every Windows 10/11 installation has (the ones the suite's programs,
# GStreamer, GLib, OpenSSL, curl and libnice link against), beside the ones
# Wine carries.
WINDOWS_DLLS = {
    "advapi32.dll", "bcrypt.dll", "cfgmgr32.dll", "comctl32.dll", "comdlg32.dll",
    "crypt32.dll", "d3d11.dll", "d3d12.dll", "d3dcompiler_47.dll", "dnsapi.dll", "dwmapi.dll",
    "dxgi.dll", "gdi32.dll", "imm32.dll", "iphlpapi.dll", "kernel32.dll", "ksuser.dll",
    "mmdevapi.dll", "avrt.dll", "msvcrt.dll", "mswsock.dll", "ncrypt.dll", "normaliz.dll",
    "ntdll.dll", "ole32.dll", "oleaut32.dll", "propsys.dll", "psapi.dll", "rpcrt4.dll",
    "runtimeobject.dll", "combase.dll", "secur32.dll", "setupapi.dll", "shcore.dll",
    "shell32.dll", "shlwapi.dll", "user32.dll", "userenv.dll", "uxtheme.dll", "version.dll",
    "winmm.dll", "wldap32.dll", "ws2_32.dll", "dbghelp.dll", "windowscodecs.dll",
    "dwrite.dll", "d2d1.dll", "mfplat.dll", "mf.dll", "mfreadwrite.dll", "powrprof.dll",
}
TEST_ONLY = re.compile(r"x264|standin", re.I)
# Wine implements Windows' own DLLs: one it carries is part of Windows.
WINE_DLLS = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"


def windows_dlls():
    names = set(WINDOWS_DLLS)
    if os.path.isdir(WINE_DLLS):
        names |= {n.lower() for n in os.listdir(WINE_DLLS) if n.lower().endswith(".dll")}
    return names


def imports(path):
    out = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", path], check=True,
                         capture_output=True, text=True).stdout
    return [m.group(1) for m in re.finditer(r"^\s*DLL Name: (\S+)", out, re.M)]


def main():
    folders = sys.argv[1:]
    shipped = {}
    pe_files = []
    for folder in folders:
        for dirpath, _, files in os.walk(folder):
            for name in files:
                path = os.path.join(dirpath, name)
                if name.lower().endswith((".exe", ".dll")):
                    pe_files.append(path)
                    shipped.setdefault(folder, set()).add(name.lower())
    problems = []
    system = windows_dlls()
    bundle_bin = {n.lower() for n in os.listdir(os.path.join(folders[0], "bin"))} \
        if os.path.isdir(os.path.join(folders[0], "bin")) else set()
    for path in sorted(pe_files):
        folder = next(f for f in folders if path.startswith(os.path.join(f, "")))
        reachable = shipped.get(folder, set()) | (bundle_bin if folder != folders[0] else set())
        for dll in imports(path):
            low = dll.lower()
            if TEST_ONLY.search(low):
                problems.append(f"{path}: imports test-only {dll}")
            elif low.startswith(("api-ms-win-", "ext-ms-win-")) or low in system:
                continue
            elif low not in reachable:
                problems.append(f"{path}: imports {dll}, which the bundle does not ship")
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
