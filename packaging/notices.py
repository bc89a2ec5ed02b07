#!/usr/bin/python3
"""Writes THIRD-PARTY-NOTICES.txt for the Windows bundle: every component the
bundle ships, whole or compiled into one of its files, with its version and
its licence text, all read from the real sources:

  - the GStreamer-for-Windows stack: the Debian source packages its build
    downloaded (versions from the prefix's packages.txt; copyright and
    licence texts from each package's debian/copyright);
  - what the cross compiler links into every program (the GCC runtime, the
    mingw-w64 runtime) and the header-only libraries compiled in: the
    Debian packages installed here (dpkg's version, /usr/share/doc/*/copyright);
  - the HUD page's runtime libraries: the npm packages' own LICENSE files;
  - the WebView2 loader: the NuGet package's licence terms.
Licence texts that a copyright file names but does not hold come from
/usr/share/common-licenses.

Every file in the bundle must belong to a component here: a file that
matches none stops the run (a new DLL needs its notice before it ships).

usage: notices.py --bundle DIR --stack PREFIX --root REPO --out FILE
"""

import argparse
import glob
import gzip
import json
import os
import re
import subprocess
import sys
import tarfile

COMMON_LICENSES = "/usr/share/common-licenses"

# Short names in copyright files -> the file in /usr/share/common-licenses.
COMMON_NAMES = {
    "lgpl-2+": "LGPL-2", "lgpl-2": "LGPL-2",
    "lgpl-2.1+": "LGPL-2.1", "lgpl-2.1": "LGPL-2.1", "lgpl-2.1-or-later": "LGPL-2.1",
    "gpl-2+": "GPL-2", "gpl-2": "GPL-2", "gpl-3+": "GPL-3", "gpl-3": "GPL-3",
    "lgpl-3+": "LGPL-3", "apache-2.0": "Apache-2.0", "mpl-1.1": "MPL-1.1",
    "mpl-2.0": "MPL-2.0",
}

# GStreamer's libraries by the source package that builds them (1.22);
# plugins say their source package themselves.
GST_CORE_LIBS = {"gstreamer", "gstbase", "gstcontroller", "gstnet", "gstcheck"}
GST_BASE_LIBS = {"gstallocators", "gstapp", "gstaudio", "gstfft", "gstgl", "gstpbutils",
                 "gstriff", "gstrtp", "gstrtsp", "gstsdp", "gsttag", "gstvideo"}
PLUGIN_SOURCES = {b"gstreamer": "gstreamer1.0", b"gst-plugins-base": "gst-plugins-base1.0",
                  b"gst-plugins-good": "gst-plugins-good1.0",
                  b"gst-plugins-bad": "gst-plugins-bad1.0", b"libnice": "libnice"}


class Component:
    def __init__(self, key, title, origin, files=(), licence_note="", whole=False):
        self.key = key            # source package / Debian package / npm name
        self.title = title
        self.origin = origin      # "stack", "deb", "npm", "nuget"
        self.files = list(files)  # regular expressions on bundle paths
        self.licence_note = licence_note
        self.whole = whole        # the whole copyright file, not only "Files: *"
        self.shipped = []         # bundle paths found to belong here
        self.version = ""
        self.text = ""


def stack_components():
    return [
        Component("zlib", "zlib", "stack", [r"bin/(zlib1|libz|libzlib)(-\d+)?\.dll"]),
        Component("libffi", "libffi", "stack", [r"bin/libffi-\d+\.dll"]),
        Component("pcre2", "PCRE2", "stack", [r"bin/libpcre2-[\w-]+\.dll"]),
        Component("glib2.0", "GLib", "stack",
                  [r"bin/lib(glib|gobject|gio|gmodule|gthread)-2\.0-0\.dll",
                   r"bin/gspawn-win64-helper(-console)?\.exe"]),
        Component("openssl", "OpenSSL", "stack", [r"bin/lib(crypto|ssl)-3-x64\.dll"]),
        Component("libsrtp2", "libsrtp", "stack", [r"bin/libsrtp2(-\d+)?\.dll"]),
        Component("opus", "Opus", "stack", [r"bin/libopus-\d+\.dll"]),
        Component("curl", "curl (libcurl)", "stack", [r"bin/libcurl(-\d+)?\.dll"]),
        Component("nghttp2", "nghttp2 (HTTP/2 library)", "stack",
                  licence_note="Linked statically into libcurl."),
        Component("gstreamer1.0", "GStreamer", "stack",
                  [r"libexec/gstreamer-1\.0/gst-plugin-scanner\.exe"]),
        Component("gst-plugins-base1.0", "GStreamer Base Plug-ins", "stack"),
        Component("gst-plugins-good1.0", "GStreamer Good Plug-ins", "stack"),
        Component("gst-plugins-bad1.0", "GStreamer Bad Plug-ins", "stack"),
        Component("libnice", "libnice", "stack", [r"bin/libnice-\d+\.dll"]),
    ]


def compiled_in_components():
    # What the cross compiler and the shared headers put into the programs.
    return [
        Component("gcc-mingw-w64-x86-64-posix", "GCC runtime libraries (libgcc, libstdc++)",
                  "deb", licence_note="Linked statically into every program under the GCC "
                  "Runtime Library Exception."),
        Component("mingw-w64-x86-64-dev", "mingw-w64 runtime (CRT, winpthreads)", "deb",
                  [r"bin/libwinpthread-1\.dll"], whole=True,
                  licence_note="Its CRT start-up code and winpthreads are in every program."),
        Component("libasio-dev", "Asio", "deb"),
        Component("nlohmann-json3-dev", "JSON for Modern C++ (nlohmann/json)", "deb"),
        Component("libcli11-dev", "CLI11", "deb"),
        Component("libfmt-dev", "{fmt}", "deb"),
        Component("ca-certificates", "Mozilla CA certificate list (as Debian's ca-certificates "
                  "ships it)", "deb", whole=True,
                  licence_note="The root certificates the capture daemon checks its WHIP server "
                  "against are compiled into tirncap-daemon.exe."),
    ]


def page_components():
    return [Component("preact", "Preact", "npm"),
            Component("@preact/signals", "Preact Signals", "npm"),
            Component("@preact/signals-core", "Preact Signals Core", "npm"),
            Component("tailwindcss", "Tailwind CSS (the style sheet's base layer)", "npm")]


OWN_FILES = [r"bin/tirncap-daemon\.exe", r"bin/tirnhud\.exe", r"bin/tirn-audio-helper\.exe",
             r"bin/tirn-viewer-boost\.exe", r"THIRD-PARTY-NOTICES\.txt", r"SHA256SUMS",
             r"README\.txt"]


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def debian_copyright_from_source(sources, name, version):
    upstream = version.split(":", 1)[-1]
    candidates = sorted(glob.glob(os.path.join(sources, f"{name}_{upstream}.debian.tar.*")))
    if candidates:
        with tarfile.open(candidates[0]) as tar:
            member = tar.extractfile("debian/copyright")
            return member.read().decode("utf-8", "replace")
    # Source format 1.0: the Debian folder comes as a diff that adds it.
    diff = os.path.join(sources, f"{name}_{upstream}.diff.gz")
    if os.path.isfile(diff):
        with gzip.open(diff, "rt", encoding="utf-8", errors="replace") as f:
            lines, inside = [], False
            for line in f:
                if line.startswith("+++ "):
                    inside = line.split()[1].endswith("/debian/copyright")
                elif inside and line.startswith("+"):
                    lines.append(line[1:])
                elif inside and not line.startswith(("@@", "\\")):
                    inside = False
            if lines:
                return "".join(lines)
    raise SystemExit(f"notices: no debian/copyright of {name} {version} in {sources}")


def paragraphs(text):
    return [p for p in re.split(r"\n\s*\n", text) if p.strip()]


def field(paragraph, name):
    """The value of a deb822 field, continuation lines kept ("." = blank)."""
    m = re.search(rf"^{name}:[ \t]*(.*(?:\n[ \t].*)*)", paragraph, re.M | re.I)
    if not m:
        return None
    lines = m.group(1).split("\n")
    out = [lines[0].strip()]
    for line in lines[1:]:
        line = line[1:] if line[:1] in " \t" else line
        out.append("" if line.strip() == "." else line.rstrip())
    return "\n".join(out).strip("\n")


def licence_text(short, copyright_text, needed):
    """The text for a licence expression ("LGPL-2+ and FSFULLR"): each part's
    stand-alone License paragraph in the copyright file; parts that are
    common licences go to the appendix (and are named there)."""
    standalone = {}
    for p in paragraphs(copyright_text):
        if re.match(r"(?i)license:", p):
            value = field(p, "License") or ""
            if "\n" in value:
                standalone[value.split("\n", 1)[0].strip().lower()] = value.split("\n", 1)[1]
    if short.lower() in standalone:
        return standalone[short.lower()]
    texts = []
    for part in re.split(r"\s+(?:or|and)\s+|,\s*", short):
        key = part.strip().lower()
        if key in standalone:
            texts.append(f"[{part.strip()}]\n{standalone[key].strip()}")
        elif key in COMMON_NAMES:
            needed.add(COMMON_NAMES[key])
            texts.append(f"[{part.strip()}] full text under \"{COMMON_NAMES[key]}\" at the end "
                         "of this file")
    return "\n\n".join(texts) or None


def summarise_copyright(text, needed, whole=False):
    """For a machine-readable copyright file: the "Files: *" paragraph's
    holders and its licence text (or a pointer to the appendix). Other
    formats, and `whole`, keep the file as it is: it is the text; the
    common licences it points to join the appendix."""
    star = any((field(p, "Files") or "").split()[:1] == ["*"] for p in paragraphs(text))
    if whole or not star or not re.match(r"(?i)format:", text.strip()):
        # Kept whole (also a machine-readable file without "Files: *",
        # whose paragraphs each cover some files).
        for name in re.findall(r"/usr/share/common-licenses/([A-Za-z0-9][\w.+-]*\w)", text):
            if os.path.isfile(os.path.join(COMMON_LICENSES, name)):
                needed.add(name)
        for short in re.findall(r"(?m)^License:[ \t]*(\S.*)$", text):
            for part in re.split(r"\s+(?:or|and)\s+|,\s*", short.strip()):
                if part.strip().lower() in COMMON_NAMES:
                    needed.add(COMMON_NAMES[part.strip().lower()])
        return text.strip()
    for p in paragraphs(text):
        files = field(p, "Files")
        if files and files.split()[0] == "*":
            holders = field(p, "Copyright") or ""
            licence = field(p, "License") or ""
            short = licence.split("\n", 1)[0].strip()
            body = licence.split("\n", 1)[1] if "\n" in licence else None
            if not body:
                body = licence_text(short, text, needed)
            out = f"Copyright:\n  " + holders.replace("\n", "\n  ") + f"\nLicence: {short}\n"
            if body:
                out += "\n" + body.strip() + "\n"
            else:
                out += f"(full text under \"{short}\" at the end of this file)\n"
            return out
    raise SystemExit("notices: a machine-readable copyright file without a Files: * paragraph")


def upstream(version):
    """The upstream part of a Debian version: no epoch, no Debian revision,
    no repacking suffix ("1:1.2.13.dfsg-1" -> "1.2.13")."""
    v = version.split(":", 1)[-1]
    v = v.rsplit("-", 1)[0] if "-" in v else v
    return re.sub(r"[.+~](dfsg|ds|repack)\w*$", "", v)


def dpkg_version(package):
    return run("dpkg-query", "-W", "-f=${Version}", package).strip()


def fill(components, stack, sources, root, needed):
    stack_versions = {}
    with open(os.path.join(stack, "packages.txt")) as f:
        for line in f:
            if "=" in line:
                name, version = line.strip().split("=", 1)
                stack_versions[name] = version
    for c in components:
        if c.origin == "stack":
            if c.key not in stack_versions:
                raise SystemExit(f"notices: {c.key} is not in {stack}/packages.txt")
            c.version = stack_versions[c.key]
            c.text = summarise_copyright(
                debian_copyright_from_source(sources, c.key, c.version), needed, c.whole)
        elif c.origin == "deb":
            c.version = dpkg_version(c.key)
            with open(f"/usr/share/doc/{c.key}/copyright", encoding="utf-8",
                      errors="replace") as f:
                c.text = summarise_copyright(f.read(), needed, c.whole)
        elif c.origin == "npm":
            folder = os.path.join(root, "hud/web/node_modules", c.key)
            with open(os.path.join(folder, "package.json")) as f:
                c.version = json.load(f)["version"]
            licences = sorted(glob.glob(os.path.join(folder, "LICEN[CS]E*")))
            if not licences:
                raise SystemExit(f"notices: npm package {c.key} has no LICENSE file")
            with open(licences[0], encoding="utf-8") as f:
                c.text = f.read().strip()


def webview2_component(root):
    with open(os.path.join(root, "hud/webview2-sdk/restore.csproj")) as f:
        version = re.search(r'Microsoft\.Web\.WebView2" Version="\[([0-9.]+)\]"', f.read()).group(1)
    folder = os.path.join(root, "build/nuget/microsoft.web.webview2", version)
    c = Component("Microsoft.Web.WebView2", "Microsoft Edge WebView2 loader", "nuget",
                  [r"bin/WebView2Loader\.dll"],
                  "WebView2Loader.dll is redistributed under the terms below.")
    c.version = version
    texts = []
    for name in ("LICENSE.txt", "NOTICE.txt"):
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            with open(path, encoding="utf-8-sig") as f:
                texts.append(f.read().strip())
    if not texts:
        raise SystemExit(f"notices: no licence terms in the WebView2 package {folder}")
    c.text = "\n\n".join(texts)
    return c


def plugin_owner(data, by_key):
    """A GStreamer plugin names its source module in its plugin description
    (a NUL-terminated string: "gst-plugins-bad", "libnice", ...)."""
    for pattern in (b"\0%s\0", b"%s\0"):
        found = [k for k in PLUGIN_SOURCES if pattern % k in data]
        if len(found) > 1 and b"gstreamer" in found:
            found.remove(b"gstreamer")  # core's name also appears in others' strings
        if len(found) == 1:
            return by_key[PLUGIN_SOURCES[found[0]]]
    return None


def assign(bundle, components):
    """Maps every file of the bundle to its component; stops on a stranger."""
    by_key = {c.key: c for c in components}
    strangers = []
    for dirpath, _, files in os.walk(bundle):
        for name in files:
            rel = os.path.relpath(os.path.join(dirpath, name), bundle).replace(os.sep, "/")
            if any(re.fullmatch(p, rel) for p in OWN_FILES):
                continue
            owner = next((c for c in components if any(re.fullmatch(p, rel) for p in c.files)),
                         None)
            m = re.fullmatch(r"bin/lib(gst\w+)-1\.0-0\.dll", rel)
            if owner is None and m:
                lib = m.group(1)
                owner = by_key["gstreamer1.0" if lib in GST_CORE_LIBS else
                               "gst-plugins-base1.0" if lib in GST_BASE_LIBS else
                               "gst-plugins-bad1.0"]
            if owner is None and rel.startswith("lib/gstreamer-1.0/"):
                with open(os.path.join(bundle, rel), "rb") as f:
                    data = f.read()
                owner = plugin_owner(data, by_key)
            if owner is None:
                strangers.append(rel)
            else:
                owner.shipped.append(rel)
    if strangers:
        raise SystemExit("notices: no component for " + ", ".join(sorted(strangers)))


def render(components, needed):
    rule = "=" * 78
    out = ["THIRD-PARTY NOTICES", "",
           "The tirn companion suite for Windows ships or includes the components",
           "below. Each is listed with its version, the files it ships as or is",
           "compiled into, and its licence text.", ""]
    for c in components:
        shown = upstream(c.version) if c.origin in ("stack", "deb") else c.version
        origin = {"stack": "Debian source package", "deb": "Debian package",
                  "npm": "npm package", "nuget": "NuGet package"}[c.origin]
        out += [rule, f"{c.title} {shown}", f"  from: {origin} {c.key} {c.version}"]
        shipped = sorted(c.shipped) or (
            ["linked into the GStreamer stack's DLLs"] if c.origin == "stack"
            else ["compiled into the suite's programs"])
        out.append("  ships as: " + ", ".join(shipped))
        if c.licence_note:
            out.append("  " + c.licence_note)
        out += [rule, "", c.text, ""]
    for name in sorted(needed):
        with open(os.path.join(COMMON_LICENSES, name), encoding="utf-8") as f:
            out += [rule, f"Licence text: {name}", rule, "", f.read().strip(), ""]
    return "\n".join(out) + "\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bundle", required=True)
    ap.add_argument("--stack", required=True)
    ap.add_argument("--sources", required=True)
    ap.add_argument("--root", required=True)
    ap.add_argument("--out", required=True)
    a = ap.parse_args()
    components = stack_components() + compiled_in_components() + page_components()
    needed = set()
    fill(components, a.stack, a.sources, a.root, needed)
    components.append(webview2_component(a.root))
    assign(a.bundle, components)
    # A stack component without a file of its own is linked statically into
    # the DLLs that use it (zlib), and so still ships.
    with open(a.out, "w", encoding="utf-8", newline="\r\n") as f:
        f.write(render(components, needed))


if __name__ == "__main__":
    main()
