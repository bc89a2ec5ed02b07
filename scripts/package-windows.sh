#!/usr/bin/env bash
# Packs the Windows build into the release bundle and the check kit:
#
#   dist/tirn-suite-<version>-windows-x64.zip
#     tirn-suite-<version>-windows-x64/
#       bin/  tirncap-daemon.exe with GStreamer's and its dependencies' DLLs
#             and GLib's spawn helpers, tirnhud.exe with WebView2Loader.dll,
#             tirn-audio-helper.exe, tirn-viewer-boost.exe
#       lib/gstreamer-1.0/      the daemon's GStreamer plugins
#       libexec/gstreamer-1.0/  the plugin scanner
#       THIRD-PARTY-NOTICES.txt, README.txt, SHA256SUMS
#   dist/tirn-suite-<version>-windows-x64-check.zip
#     tirn-suite-<version>-windows-x64-check/tirn-check.exe (unpacked beside
#     the bundle's folder, it finds the programs there) and
#     tirn-check-receiver.exe, its WHIP receiver (it runs on the bundle's
#     GStreamer: the kit puts the bundle's bin/ on its DLL path), with the
#     bundle's notices
#   dist/SHA256SUMS   the two zips
#
# The daemon's tree is its install layout (GStreamer finds its plugins from
# its own DLL: bin/../lib/gstreamer-1.0); the other three programs sit beside
# it in bin/. Only what a user's machine runs goes in: the test encoder
# (libx264, GPL), test programs and test shells never do, and every DLL a
# shipped file imports must be in the bundle or be part of Windows. The
# programs are stripped of debug information. The same build gives the
# same zip bytes (see packaging/zip_tree.py).
#
#   scripts/package-windows.sh [--build DIR] [--out DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

build=build/windows
out=dist
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "usage: scripts/package-windows.sh [--build DIR] [--out DIR]" >&2; exit 2 ;;
  esac
done
build=$(realpath "$build")
mkdir -p "$out"
out=$(realpath "$out")

fail() { echo "package-windows: $*" >&2; exit 1; }

cache=$build/CMakeCache.txt
[ -f "$cache" ] || fail "no Windows build in $build (cmake --preset windows-cross)"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$cache")
# The GStreamer stack the build linked: the configured prefix, else the one
# the build script names (as capture-daemon/cmake/gstreamer_windows.cmake).
stack=$(sed -n 's/^TIRN_GSTREAMER_WINDOWS_PREFIX:PATH=//p' "$cache")
[ -n "$stack" ] || stack=$(scripts/build-gstreamer-windows.sh --prefix || true)
[ -n "$version" ] || fail "no project version in $cache"
[ -n "$stack" ] && [ -f "$stack/packages.txt" ] || fail "the build has no GStreamer stack ($stack)"
sources=$(dirname "$stack")/sources

layout=$build/capture-daemon/layout
programs=("$layout/bin/tirncap-daemon.exe" "$build/hud/tirnhud.exe"
          "$build/hud/WebView2Loader.dll" "$build/audio-helper/tirn-audio-helper.exe"
          "$build/viewer-boost/tirn-viewer-boost.exe" "$build/check-kit/tirn-check.exe"
          "$build/check-kit/tirn-check-receiver.exe")
for f in "${programs[@]}"; do
  [ -f "$f" ] || fail "$f is missing: build the windows-cross preset first"
done

name=tirn-suite-$version-windows-x64
stage=$build/package
rm -rf "$stage"
mkdir -p "$stage/$name" "$stage/$name-check"
bundle=$stage/$name

# The daemon's install layout, then the other programs beside it.
cp -r "$layout/bin" "$layout/lib" "$layout/libexec" "$bundle/"
cp "$build/hud/tirnhud.exe" "$build/hud/WebView2Loader.dll" \
   "$build/audio-helper/tirn-audio-helper.exe" "$build/viewer-boost/tirn-viewer-boost.exe" \
   "$bundle/bin/"
cp "$build/check-kit/tirn-check.exe" "$build/check-kit/tirn-check-receiver.exe" "$stage/$name-check/"
# (strip stamps the PE header with the time unless told the epoch; the link
# left it at 0.)
for exe in "$bundle"/bin/{tirncap-daemon,tirnhud,tirn-audio-helper,tirn-viewer-boost}.exe \
    "$stage/$name-check"/tirn-check{,-receiver}.exe; do
  SOURCE_DATE_EPOCH=0 x86_64-w64-mingw32-strip --strip-debug "$exe"
done

# Nothing test-only: the test encoder and x264 by name, and test programs.
if find "$stage" -iname '*x264*' -o -iname '*standin*' -o -iname '*testshell*' -o -iname '*_test*' \
    -o -iname '*fake*' | grep .; then
  fail "test-only files in the bundle (above)"
fi

# Every import of every shipped PE file is shipped too, or is Windows' (the
# kit's may also come from the bundle's bin/).
packaging/check_imports.py "$bundle" "$stage/$name-check" || fail "unresolved or test-only imports"

sed -e "s/@VERSION@/$version/g" packaging/windows/README.txt.in >"$bundle/README.txt"
sed -i 's/$/\r/' "$bundle/README.txt"
/usr/bin/python3 packaging/notices.py --bundle "$bundle" --stack "$stack" --sources "$sources" \
  --root "$root" --out "$bundle/THIRD-PARTY-NOTICES.txt"
cp "$bundle/THIRD-PARTY-NOTICES.txt" "$stage/$name-check/"
for folder in "$bundle" "$stage/$name-check"; do
  (cd "$folder" && find . -type f ! -name SHA256SUMS -printf '%P\n' | LC_ALL=C sort |
    xargs -d '\n' sha256sum >SHA256SUMS)
done

/usr/bin/python3 packaging/zip_tree.py "$bundle" "$out/$name.zip"
/usr/bin/python3 packaging/zip_tree.py "$stage/$name-check" "$out/$name-check.zip"
(cd "$out" && sha256sum "$name.zip" "$name-check.zip" >SHA256SUMS)

files=$(find "$bundle" -type f | wc -l)
echo "package-windows: $out/$name.zip: $(stat -c %s "$out/$name.zip") bytes," \
  "$files files ($(du -sb "$bundle" | cut -f1) bytes unpacked)"
echo "package-windows: $out/$name-check.zip: $(stat -c %s "$out/$name-check.zip") bytes"
