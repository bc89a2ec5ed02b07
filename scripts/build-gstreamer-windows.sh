#!/usr/bin/env bash
# Cross-builds, with mingw-w64 (x86_64, posix threads), the GStreamer stack
# tirncap-daemon needs on Windows, from Debian's source packages: GLib and its
# dependencies, OpenSSL, libsrtp2, libnice, Opus, libcurl (Schannel, HTTP/2
# through nghttp2), GStreamer
# and just the plugins the daemon uses, plus libx264 for the test encoder.
# Newer Windows SDK headers than the toolchain's (mingw-w64 12, with the
# Graphics Capture interfaces completed from Microsoft's Windows SDK) are
# installed beside them for the Direct3D 11 plugin's window capture.
#
# The result is a prefix in a machine-wide cache folder named after a key: a
# hash of the source package versions, the recipes below, the toolchain and
# the meson cross file. A warm cache returns at once, so setup and CI reuse it.
#
#   scripts/build-gstreamer-windows.sh            build (or reuse); the last
#                                                 line printed is the prefix
#   scripts/build-gstreamer-windows.sh --prefix   print the prefix; exit 1
#                                                 when it is not built yet
#   scripts/build-gstreamer-windows.sh --packages NAME...
#                                                 build just these packages
#                                                 into the staging prefix,
#                                                 e.g. beside a running build
#
# Environment: TIRN_GSTWIN_CACHE (default /var/cache/tirn/gstreamer-windows),
# TIRN_GSTWIN_JOBS (default: number of cores).
#
# While it builds, every package is installed into a staging prefix with a
# stamp of its own (and a list of the files it installed), so a failure at
# one package resumes there on the next run; a changed recipe rebuilds that
# package and the ones after it. The finished stack is copied to its keyed
# folder.
set -euo pipefail

CACHE=${TIRN_GSTWIN_CACHE:-/var/cache/tirn/gstreamer-windows}
JOBS=${TIRN_GSTWIN_JOBS:-$(nproc)}
HOST=x86_64-w64-mingw32
STAGE=$CACHE/stage
WORK=$CACHE/work
SOURCES=$CACHE/sources

# Source packages, in build order, at versions the mirror serves (the newest
# security versions of some packages are listed in the index but answer 404).
# Debian 12's except mingw-w64, which is trixie's. nghttp2 and curl come last:
# only the daemon links them, so a change to them rebuilds nothing else.
PACKAGES=(
  zlib=1:1.2.13.dfsg-1
  libffi=3.4.4-1
  pcre2=10.42-1
  glib2.0=2.74.6-2+deb12u9
  openssl=3.0.20-1~deb12u2
  libsrtp2=2.5.0-3
  opus=1.3.1-3
  gstreamer1.0=1.22.0-2+deb12u1
  gst-plugins-base1.0=1.22.0-3+deb12u6
  gst-plugins-good1.0=1.22.0-5+deb12u3
  libnice=0.1.21-1
  mingw-w64=12.0.0-5
  gst-plugins-bad1.0=1.22.0-4+deb12u7
  x264=2:0.164.3095+gitbaee400-3
  nghttp2=1.52.0-1+deb12u3
  curl=7.88.1-10+deb12u15
)

log() { printf 'gstreamer-windows: %s\n' "$*" >&2; }

# --- toolchain -------------------------------------------------------------

cross_env() {
  export CC=$HOST-gcc-posix CXX=$HOST-g++-posix AR=$HOST-ar RANLIB=$HOST-ranlib
  export STRIP=$HOST-strip WINDRES=$HOST-windres RC=$HOST-windres NM=$HOST-nm
  export DLLTOOL=$HOST-dlltool LD=$HOST-ld
  export PKG_CONFIG=pkg-config PKG_CONFIG_LIBDIR=$STAGE/lib/pkgconfig PKG_CONFIG_PATH=
  export CPPFLAGS="-I$STAGE/include"
  export CFLAGS="-O2 -pipe"
  export CXXFLAGS="-O2 -pipe"
  export LDFLAGS="-L$STAGE/lib -static-libgcc"
}

write_cross_file() {
  cat >"$1" <<EOF
[binaries]
c = '$HOST-gcc-posix'
cpp = '$HOST-g++-posix'
ar = '$HOST-ar'
strip = '$HOST-strip'
windres = '$HOST-windres'
nm = '$HOST-nm'
pkgconfig = 'pkg-config'

[properties]
pkg_config_libdir = '$STAGE/lib/pkgconfig'

[built-in options]
c_args = ['-I$STAGE/include']
cpp_args = ['-I$STAGE/include']
c_link_args = ['-L$STAGE/lib', '-static-libgcc']
cpp_link_args = ['-L$STAGE/lib', '-static-libgcc', '-static-libstdc++']

[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
EOF
}

write_cmake_toolchain() {
  cat >"$1" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $HOST-gcc-posix)
set(CMAKE_CXX_COMPILER $HOST-g++-posix)
set(CMAKE_RC_COMPILER $HOST-windres)
set(CMAKE_FIND_ROOT_PATH $STAGE /usr/$HOST)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
}

# meson_build <source dir> <options...>: configure, build and install into
# the package's destination folder.
meson_build() {
  local src=$1
  shift
  meson setup "$src/_build" "$src" --cross-file "$WORK/cross.ini" \
    --prefix "$STAGE" --libdir lib --buildtype release --strip \
    --default-library shared --wrap-mode nofallback -Dauto_features=disabled "$@"
  ninja -C "$src/_build" -j "$JOBS"
  DESTDIR=$DEST meson install -C "$src/_build" --no-rebuild --quiet
}

# autotools_build <configure options...>: in the current folder.
autotools_build() {
  ./configure --host=$HOST --prefix="$STAGE" --libdir="$STAGE/lib" "$@"
  make -j "$JOBS"
  make install DESTDIR="$DEST"
}

# --- recipes: each runs in the unpacked source folder, installs into $DEST --

recipe_zlib() {
  # The Debian tarball drops win32/ (the DLL's resource and makefile), so the
  # library is built here as a static archive with its pkg-config file.
  local objs=() f
  for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback \
    inffast inflate inftrees trees uncompr zutil; do
    $CC $CFLAGS -c $f.c -o $f.o
    objs+=($f.o)
  done
  mkdir -p "$DEST$STAGE"/{lib/pkgconfig,include}
  $AR rcs "$DEST$STAGE/lib/libz.a" "${objs[@]}"
  cp zlib.h zconf.h "$DEST$STAGE/include/"
  cat >"$DEST$STAGE/lib/pkgconfig/zlib.pc" <<EOF
prefix=$STAGE
libdir=\${prefix}/lib
includedir=\${prefix}/include
Name: zlib
Description: zlib compression library
Version: 1.2.13
Libs: -L\${libdir} -lz
Cflags: -I\${includedir}
EOF
}

recipe_libffi() {
  autotools_build --disable-static --enable-shared --disable-docs --disable-multi-os-directory
}

recipe_pcre2() {
  # For GRegex, which nothing the daemon runs leans on: no JIT compiler.
  autotools_build --disable-static --enable-shared --enable-pcre2-8 --disable-pcre2-16 \
    --disable-pcre2-32 --disable-jit --disable-pcre2grep-jit --disable-pcre2grep-libz \
    --disable-pcre2grep-libbz2 --disable-pcre2test-libedit --disable-pcre2test-libreadline
}

recipe_glib2_0() {
  # GLib asks gettext for the text of its own messages, but nothing here
  # ships message catalogues (the daemon's output is read by tirnApp, not by
  # a person), so it links a small libintl of its own that answers with the
  # untranslated text, the same answers as GLib's fallback for systems
  # without gettext. gettext itself is not built.
  mkdir -p _intl
  cat >_intl/libintl.h <<'EOF_H'
#ifndef TIRN_LIBINTL_H
#define TIRN_LIBINTL_H
#include <locale.h>
/* As gettext's own header does where the C library lacks the category
   (Windows): setlocale() answers NULL for it, so nothing is looked up. */
#ifndef LC_MESSAGES
#define LC_MESSAGES 1729
#endif
#ifdef __cplusplus
extern "C" {
#endif
/* The answer is the message (or its plural) itself: format checks of the
   caller's arguments apply to it, as with gettext's own header. */
#define TIRN_FORMAT_ARG(n) __attribute__((__format_arg__(n)))
char *gettext(const char *msgid) TIRN_FORMAT_ARG(1);
char *dgettext(const char *domain, const char *msgid) TIRN_FORMAT_ARG(2);
char *dcgettext(const char *domain, const char *msgid, int category) TIRN_FORMAT_ARG(2);
char *ngettext(const char *msgid, const char *plural, unsigned long n) TIRN_FORMAT_ARG(1)
    TIRN_FORMAT_ARG(2);
char *dngettext(const char *domain, const char *msgid, const char *plural, unsigned long n)
    TIRN_FORMAT_ARG(2) TIRN_FORMAT_ARG(3);
char *dcngettext(const char *domain, const char *msgid, const char *plural, unsigned long n,
                 int category) TIRN_FORMAT_ARG(2) TIRN_FORMAT_ARG(3);
char *textdomain(const char *domain);
char *bindtextdomain(const char *domain, const char *dirname);
char *bind_textdomain_codeset(const char *domain, const char *codeset);
#ifdef __cplusplus
}
#endif
#endif
EOF_H
  cat >_intl/libintl.c <<'EOF_C'
#include "libintl.h"

char *gettext(const char *msgid) { return (char *)msgid; }
char *dgettext(const char *domain, const char *msgid) { (void)domain; return (char *)msgid; }
char *dcgettext(const char *domain, const char *msgid, int category)
{
  (void)domain;
  (void)category;
  return (char *)msgid;
}
char *ngettext(const char *msgid, const char *plural, unsigned long n)
{
  return (char *)(n == 1 ? msgid : plural);
}
char *dngettext(const char *domain, const char *msgid, const char *plural, unsigned long n)
{
  (void)domain;
  return ngettext(msgid, plural, n);
}
char *dcngettext(const char *domain, const char *msgid, const char *plural, unsigned long n,
                 int category)
{
  (void)domain;
  (void)category;
  return ngettext(msgid, plural, n);
}
/* The domain and folder are not kept: there is nothing to look up in them. */
char *textdomain(const char *domain) { return (char *)(domain ? domain : "messages"); }
char *bindtextdomain(const char *domain, const char *dirname)
{
  (void)domain;
  return (char *)dirname;
}
char *bind_textdomain_codeset(const char *domain, const char *codeset)
{
  (void)domain;
  return (char *)codeset;
}
EOF_C
  $CC $CFLAGS -c _intl/libintl.c -o _intl/libintl.o
  $AR rcs _intl/libintl.a _intl/libintl.o
  # Installed beside GLib too: GLib's pkg-config file names it to its users.
  mkdir -p "$DEST$STAGE/lib" "$DEST$STAGE/include"
  cp _intl/libintl.a "$DEST$STAGE/lib/"
  cp _intl/libintl.h "$DEST$STAGE/include/"
  # (These replace the cross file's arguments, which they repeat; meson
  # looks for libintl with the C++ compiler.)
  meson_build . -Dc_args="-I$STAGE/include -I$PWD/_intl" \
    -Dc_link_args="-L$STAGE/lib -static-libgcc -L$PWD/_intl" \
    -Dcpp_args="-I$STAGE/include -I$PWD/_intl" \
    -Dcpp_link_args="-L$STAGE/lib -static-libgcc -static-libstdc++ -L$PWD/_intl" \
    -Dtests=false -Dinstalled_tests=false -Dman=false -Dgtk_doc=false \
    -Dnls=disabled -Dxattr=false -Dglib_debug=disabled
}

recipe_openssl() {
  # OpenSSL puts the cross prefix in front of the tool names itself. Its
  # users here need TLS/DTLS with SRTP keying, X.509, RSA, EC, DH, AES, SHA,
  # MD5 and HMAC; engines, the legacy provider, certificate services (CMS,
  # OCSP, CT, CMP, TS) and the other ciphers are left out.
  unset AR RANLIB STRIP WINDRES RC NM DLLTOOL LD
  CC=gcc-posix CXX=g++-posix ./Configure mingw64 --cross-compile-prefix=$HOST- --prefix="$STAGE" --libdir=lib \
    --openssldir="$STAGE/ssl" shared no-tests no-unit-test \
    no-engine no-legacy no-comp no-ct no-cms no-ts no-srp no-cmp no-ocsp \
    no-idea no-mdc2 no-rc2 no-rc4 no-rc5 no-md4 no-whirlpool no-camellia no-aria \
    no-seed no-sm2 no-sm3 no-sm4 no-siphash no-bf no-cast
  make -j "$JOBS" build_libs
  make install_dev DESTDIR="$DEST"
}

recipe_libsrtp2() {
  meson_build . -Dcrypto-library=openssl -Dcrypto-library-kdf=disabled \
    -Ddoc=disabled -Dtests=disabled -Dfuzzer=disabled
}

recipe_opus() {
  # mingw's headers and glibc-style fortify checks do not mix.
  CFLAGS="$CFLAGS -D_FORTIFY_SOURCE=0" autotools_build --disable-static --enable-shared \
    --disable-doc --disable-extra-programs
}

recipe_nghttp2() {
  # HTTP/2 for libcurl: the library alone, static, linked into libcurl.dll.
  # (Its clock is GetTickCount64: with winpthreads' clock_gettime found as
  # well, 1.52 compiles a call to a fallback it then leaves out.)
  cmake -S . -B _build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$WORK/toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$STAGE" -DENABLE_LIB_ONLY=ON \
    -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF -DENABLE_DOC=OFF -DENABLE_FAILMALLOC=OFF \
    -DENABLE_THREADS=OFF -DWITH_LIBXML2=OFF -DWITH_JEMALLOC=OFF \
    -DHAVE_CLOCK_GETTIME=OFF
  ninja -C _build -j "$JOBS"
  DESTDIR=$DEST cmake --install _build
}

recipe_curl() {
  # Schannel: TLS from Windows itself; the daemon hands it the trust roots it
  # carries (no CA bundle shipped, the Windows store not used). HTTP/2 as the
  # server offers it through ALPN, with nghttp2 linked in.
  # curl 7.88 builds Schannel's ALPN for MSVC only, although mingw-w64's
  # headers have what it needs, and switches it off when it finds Wine, whose
  # Schannel had none when that was written (Wine 8's has it; on Windows the
  # check changes nothing).
  sed -i 's/^#if defined(_MSC_VER) \&\& (_MSC_VER >= 1800) \&\& !defined(_USING_V110_SDK71_)$/#if (defined(_MSC_VER) \&\& (_MSC_VER >= 1800) \&\& !defined(_USING_V110_SDK71_)) || defined(__MINGW32__)/' \
    lib/vtls/schannel.c
  sed -i -z 's/    !GetProcAddress(GetModuleHandle(TEXT("ntdll")),\n                    "wine_get_version") \&\&\n//' \
    lib/vtls/schannel.c
  if ! grep -q 'defined(__MINGW32__)$' lib/vtls/schannel.c || grep -q wine_get_version lib/vtls/schannel.c; then
    log "curl: the ALPN change does not apply to this version"
    return 1
  fi
  cmake -S . -B _build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$WORK/toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$STAGE" -DBUILD_SHARED_LIBS=ON \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF \
    -DCURL_USE_LIBPSL=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=ON -DCURL_BROTLI=OFF \
    -DNGHTTP2_INCLUDE_DIR="$STAGE/include" -DNGHTTP2_LIBRARY="$STAGE/lib/libnghttp2.a" \
    -DCURL_ZSTD=OFF -DCURL_DISABLE_LDAP=ON -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
    -DCMAKE_C_FLAGS="-I$STAGE/include -DNGHTTP2_STATICLIB" \
    -DCMAKE_SHARED_LINKER_FLAGS="-static-libgcc" \
    -DZLIB_LIBRARY="$STAGE/lib/libz.a" -DZLIB_INCLUDE_DIR="$STAGE/include"
  ninja -C _build -j "$JOBS"
  DESTDIR=$DEST cmake --install _build
}

recipe_gstreamer1_0() {
  meson_build . -Dtools=enabled -Dgst_debug=true -Dexamples=disabled -Dtests=disabled \
    -Dbenchmarks=disabled -Ddoc=disabled -Dintrospection=disabled -Dnls=disabled \
    -Dcheck=disabled
}

recipe_gst_plugins_base1_0() {
  meson_build . -Dapp=enabled -Dvideotestsrc=enabled -Dvideoconvertscale=enabled \
    -Dvideorate=enabled -Daudioconvert=enabled \
    -Daudioresample=enabled -Daudiotestsrc=enabled -Dopus=enabled -Dgl=disabled \
    -Dtools=disabled -Dexamples=disabled -Dtests=disabled -Ddoc=disabled \
    -Dintrospection=disabled -Dnls=disabled
}

recipe_gst_plugins_good1_0() {
  meson_build . -Drtp=enabled -Drtpmanager=enabled -Dudp=enabled \
    -Dexamples=disabled -Dtests=disabled -Ddoc=disabled -Dnls=disabled
}

recipe_libnice() {
  meson_build . -Dgstreamer=enabled -Dcrypto-library=openssl -Dintrospection=disabled \
    -Dtests=disabled -Dexamples=disabled -Dgupnp=disabled -Dgtk_doc=disabled
}

recipe_mingw_w64() {
  # The toolchain's headers (mingw-w64 10) have no Windows Graphics Capture.
  # mingw-w64 12's are installed in a folder of their own, used only where a
  # recipe names it (the libraries are the toolchain's: same Windows ABI,
  # same C runtime, msvcrt). Its Windows.Graphics.Capture interfaces are a
  # stub (the session alone): the whole namespace is generated here from the
  # IDL of Microsoft's Windows SDK (NuGet) by mingw-w64 12's own widl.
  local sdk_version=10.0.26100.9169 inc=$DEST$STAGE/mingw-w64/include
  (
    cd mingw-w64-headers
    ./configure --host=$HOST --prefix="$STAGE/mingw-w64" --with-default-msvcrt=msvcrt \
      --with-default-win32-winnt=0xa00
    make install DESTDIR="$DEST"
  )
  mkdir -p _widl
  (
    cd _widl
    unset CPPFLAGS LDFLAGS
    CC=gcc CFLAGS=-O2 ../mingw-w64-tools/widl/configure --prefix="$PWD/_inst" --target=$HOST
    make -j "$JOBS"
    make install
  )
  local widl=$PWD/_widl/_inst/bin/$HOST-widl
  local nuget=$CACHE/nuget
  if [ ! -d "$nuget/microsoft.windows.sdk.cpp/$sdk_version" ]; then
    mkdir -p "$nuget/obj"
    cat >"$nuget/restore.csproj" <<EOF
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup><TargetFramework>net10.0</TargetFramework><IsPackable>false</IsPackable></PropertyGroup>
  <ItemGroup><PackageDownload Include="Microsoft.Windows.SDK.CPP" Version="[$sdk_version]" /></ItemGroup>
</Project>
EOF
    DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 dotnet restore "$nuget/restore.csproj" \
      --packages "$nuget" -p:BaseIntermediateOutputPath="$nuget/obj/"
  fi
  local sdk_idl
  sdk_idl=$(echo "$nuget/microsoft.windows.sdk.cpp/$sdk_version"/c/Include/*/winrt)
  # The SDK's IDL as widl reads it beside mingw-w64's: imports in lower case
  # (the file names here), no forward declarations of what the imports
  # declare, AsyncOperationCompletedHandler declared with its IAsyncOperation
  # (MIDL adds it itself), and without the capability-access class, whose
  # namespace mingw-w64 lacks and which the capture code does not use.
  mkdir -p _idl
  python3 - "$sdk_idl" _idl <<'EOF_PY'
import re, sys

sdk, out = sys.argv[1], sys.argv[2]


def block_end(lines, start):
    depth = 0
    for j in range(start, len(lines)):
        depth += lines[j].count("{") - lines[j].count("}")
        if depth == 0 and "}" in lines[j]:
            return j
    raise SystemExit("unbalanced braces")


for name in ("windows.graphics", "windows.graphics.capture"):
    text = open("%s/%s.idl" % (sdk, name)).read()
    text = re.sub(r'(?m)^import "([^"]*)";', lambda m: 'import "%s";' % m.group(1).lower(), text)
    text = re.sub(r'(?m)^import "windows\.security\.authorization\.appcapabilityaccess\.idl";\n', "", text)
    text = re.sub(r"(?m)^ *apicontract \w+;\n", "", text)
    text = re.sub(
        r"(?m)^( *)interface Windows\.Foundation\.IAsyncOperation<([\w.]+\*)>;",
        r"\1interface Windows.Foundation.AsyncOperationCompletedHandler<\2>;\n\1interface Windows.Foundation.IAsyncOperation<\2>;",
        text)
    if name == "windows.graphics.capture":
        own = text.index("namespace Capture")
        text = re.sub(r"\n *typedef (struct|enum) (\w+) \2;", "", text[:own]) + text[own:]
        lines = text.split("\n")
        kept = []
        i = 0
        while i < len(lines):
            line = lines[i].strip()
            if line in ("interface IGraphicsCaptureAccessStatics;", "runtimeclass GraphicsCaptureAccess;"):
                i += 1
                continue
            if line == "namespace Security":
                # namespace Windows { namespace Security { ... } }
                end = block_end(lines, i)
                del kept[-2:]
                i = end + 2
                continue
            if line in ("interface IGraphicsCaptureAccessStatics : IInspectable",
                        "runtimeclass GraphicsCaptureAccess"):
                while kept and kept[-1].strip().startswith("["):
                    kept.pop()
                i = block_end(lines, i) + 1
                continue
            kept.append(lines[i])
            i += 1
        text = "\n".join(kept)
        if "AppCapabilityAccess" in text:
            raise SystemExit("capability-access types left in the capture IDL")
    open("%s/%s.idl" % (out, name), "w").write(text)
EOF_PY
  local idl
  for idl in windows.graphics windows.graphics.capture; do
    "$widl" --winrt -h -I_idl -Imingw-w64-headers/include -Imingw-w64-headers/crt -I"$inc" \
      -o "$inc/$idl.h" "_idl/$idl.idl"
  done
  # widl names enumerations of another namespace without it in C++.
  sed -i -E 's/\benum (DirectX(AlphaMode|PixelFormat)) /enum ABI::Windows::Graphics::DirectX::\1 /' \
    "$inc/windows.ui.composition.h" "$inc/windows.graphics.capture.h"
  # Direct3D interop of the Windows SDK, which mingw-w64 does not have.
  cat >"$inc/windows.graphics.directx.direct3d11.interop.h" <<'EOF_H'
#pragma once
#include <dxgi.h>
#include <inspectable.h>
#ifdef __cplusplus
extern "C" {
#endif
HRESULT WINAPI CreateDirect3D11DeviceFromDXGIDevice(IDXGIDevice *dxgiDevice,
                                                    IInspectable **graphicsDevice);
HRESULT WINAPI CreateDirect3D11SurfaceFromDXGISurface(IDXGISurface *dxgiSurface,
                                                      IInspectable **graphicsSurface);
#ifdef __cplusplus
}
namespace Windows {
namespace Graphics {
namespace DirectX {
namespace Direct3D11 {
struct IDirect3DDxgiInterfaceAccess : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetInterface(REFIID iid, void **p) = 0;
};
} // namespace Direct3D11
} // namespace DirectX
} // namespace Graphics
} // namespace Windows
__CRT_UUID_DECL(Windows::Graphics::DirectX::Direct3D11::IDirect3DDxgiInterfaceAccess, 0xa9b3d012,
                0x3df2, 0x4ee3, 0xb8, 0xd1, 0x86, 0x95, 0xf4, 0x57, 0xd3, 0xc1)
#endif
EOF_H
}

recipe_gst_plugins_bad1_0() {
  # With mingw-w64 12's headers first: window capture through Windows
  # Graphics Capture. GStreamer 1.22 falls back to desktop duplication of a
  # monitor when the capture of a window cannot be set up; a window capture
  # fails instead.
  sed -i -z 's/\n  if (!capture)\n    capture = gst_d3d11_dxgi_capture_new/\n  if (!capture \&\& !self->window_handle)\n    capture = gst_d3d11_dxgi_capture_new/' \
    sys/d3d11/gstd3d11screencapturesrc.cpp
  grep -q 'if (!capture && !self->window_handle)' sys/d3d11/gstd3d11screencapturesrc.cpp
  local winsdk="-I$STAGE/mingw-w64/include"
  meson_build . -Dc_args="-I$STAGE/include $winsdk" -Dcpp_args="-I$STAGE/include $winsdk" \
    -Dwebrtc=enabled -Ddtls=enabled -Dsrtp=enabled -Dsctp=enabled \
    -Dsctp-internal-usrsctp=enabled -Dvideoparsers=enabled -Dd3d11=enabled \
    -Dnvcodec=enabled -Dwasapi=enabled -Dqsv=enabled -Damfcodec=enabled \
    -Dexamples=disabled -Dtests=disabled -Ddoc=disabled -Dintrospection=disabled \
    -Dnls=disabled -Dgpl=disabled
  # Configure turns window capture off without a word when the headers do
  # not compile: the stack must not ship without it.
  grep -q 'Checking if "Windows Graphics Capture support in Windows SDK" compiles: YES' \
    _build/meson-logs/meson-log.txt
}

recipe_x264() {
  # Only for the test encoder: a static library it links in whole.
  ./configure --host=$HOST --cross-prefix=$HOST- --prefix="$STAGE" --libdir="$STAGE/lib" \
    --enable-static --disable-cli --disable-opencl --bit-depth=8 --chroma-format=420 \
    --disable-avs --disable-swscale --disable-lavf --disable-ffms --disable-gpac \
    --disable-lsmash
  make -j "$JOBS"
  make install-lib-static DESTDIR="$DEST"
}

# --- machinery ---------------------------------------------------------------

pkg_name() { printf '%s' "${1%%=*}"; }
pkg_version() { printf '%s' "${1#*=}"; }
recipe_of() { local n=${1//[.-]/_}; printf 'recipe_%s' "$n"; }

# What every package's build depends on besides its own recipe.
common_inputs() {
  declare -f cross_env write_cross_file write_cmake_toolchain meson_build autotools_build
  "$HOST-gcc-posix" --version | head -1
  meson --version
  cmake --version | head -1
}

# chain_keys: one key per package, each covering the ones before it.
declare -A CHAIN
compute_chain() {
  local prev common entry name
  common=$(common_inputs | sha256sum | cut -c1-64)
  prev=$common
  for entry in "${PACKAGES[@]}"; do
    name=$(pkg_name "$entry")
    prev=$({
      echo "$prev"
      echo "$entry"
      declare -f "$(recipe_of "$name")"
    } | sha256sum | cut -c1-64)
    CHAIN[$name]=$prev
  done
  KEY=${prev:0:16}
  PREFIX=$CACHE/$KEY
}

apt_opts() {
  local a=$CACHE/apt
  printf '%s\n' -o "Dir::Etc::SourceList=$a/sources.list" -o "Dir::Etc::SourceParts=/nonexistent" \
    -o "Dir::State::Lists=$a/lists" -o "Dir::Cache=$a/cache" -o "Dir::State::status=/var/lib/dpkg/status"
}

# Fetches a source package through a private deb-src index (the system's
# apt configuration is left alone).
fetch_source() {
  local name=$1 version=$2 dsc
  dsc=$SOURCES/${name}_${version#*:}.dsc
  [ -f "$dsc" ] && return 0
  if is_orig_only "$name" && [ -n "$(orig_tarball "$name" "$version")" ]; then
    return 0
  fi
  local a=$CACHE/apt
  mapfile -t opts < <(apt_opts)
  local suite list=""
  for suite in "debian bookworm" "debian bookworm-updates" "debian-security bookworm-security" \
    "debian trixie"; do
    list+="deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/${suite% *} ${suite#* } main"$'\n'
  done
  # (A changed list of suites takes a new index.)
  if [ ! -f "$a/updated" ] || [ "$(cat "$a/sources.list" 2>/dev/null)"$'\n' != "$list" ]; then
    mkdir -p "$a/lists/partial" "$a/cache/archives/partial"
    printf '%s' "$list" >"$a/sources.list"
    apt-get "${opts[@]}" -q update >&2
    touch "$a/updated"
  fi
  mkdir -p "$SOURCES"
  if is_orig_only "$name"; then
    fetch_orig "$name" "$version"
    return
  fi
  (cd "$SOURCES" && apt-get "${opts[@]}" -q source --download-only "$name=$version" >&2)
}

# Packages whose upstream tarball the mirror serves but not their Debian
# parts: only the tarball is fetched, checked against the signed index.
ORIG_ONLY=(mingw-w64)
is_orig_only() {
  local n
  for n in "${ORIG_ONLY[@]}"; do
    [ "$n" = "$1" ] && return 0
  done
  return 1
}

# The upstream tarball of NAME=VERSION in SOURCES (the name the index gives).
orig_tarball() {
  local upstream=${2#*:}
  upstream=${upstream%-*}
  compgen -G "$SOURCES/${1}_${upstream}.orig.tar.*" | grep -v '\.asc$' | head -1 || true
}

fetch_orig() {
  local name=$1 version=$2 file sum
  mapfile -t opts < <(apt_opts)
  # apt-get fetches what it can and checks each file against the index; it
  # fails for the parts that are not served.
  (cd "$SOURCES" && apt-get "${opts[@]}" -q source --download-only "$name=$version" >&2) || true
  file=$(orig_tarball "$name" "$version")
  if [ -z "$file" ]; then
    log "the upstream tarball of $name $version was not served"
    return 1
  fi
  sum=$(apt-cache "${opts[@]}" showsrc "$name" |
    awk -v v="$version" -v f="${file##*/}" '/^Package:/ {ver = ""} /^Version:/ {ver = $2}
      /^Checksums-Sha256:/ {c = 1; next} /^[^ ]/ {c = 0} c && ver == v && $3 == f {print $1}' |
    head -1)
  if [ -z "$sum" ] || [ "$(sha256sum "$file" | cut -c1-64)" != "$sum" ]; then
    log "${file##*/} does not match the index"
    rm -f "$file"
    return 1
  fi
}

uninstall_package() {
  local name=$1 manifest=$STAGE/.tirn/manifests/$1
  rm -f "$STAGE/.tirn/stamps/$name"
  [ -f "$manifest" ] || return 0
  (cd "$STAGE" && xargs -d '\n' rm -f <"$manifest")
  rm -f "$manifest"
}

build_package() {
  local entry=$1 name version src
  name=$(pkg_name "$entry")
  version=$(pkg_version "$entry")
  fetch_source "$name" "$version"
  src=$WORK/$name
  DEST=$WORK/dest-$name
  rm -rf "$src" "$DEST"
  # (The index that apt-get checked the download against is signed; the
  # uploaders' keys dpkg-source would ask for are not needed.)
  if is_orig_only "$name"; then
    mkdir -p "$src"
    tar -xf "$(orig_tarball "$name" "$version")" -C "$src" --strip-components=1 \
      >"$WORK/$name.unpack.log" 2>&1
  else
    dpkg-source --no-copy -x "$SOURCES/${name}_${version#*:}.dsc" "$src" >"$WORK/$name.unpack.log" 2>&1
  fi || {
    log "unpacking $name failed:"
    cat "$WORK/$name.unpack.log" >&2
    return 1
  }
  mkdir -p "$DEST"
  # The recipe runs with errexit in force (a subshell on the left of || would
  # run with it switched off and carry on after a failed step).
  local status=0
  set +e
  (
    set -e
    cd "$src"
    cross_env
    "$(recipe_of "$name")"
  ) >"$WORK/$name.log" 2>&1
  status=$?
  set -e
  if [ "$status" -ne 0 ]; then
    log "$name failed; the last lines of $WORK/$name.log:"
    tail -40 "$WORK/$name.log" >&2
    return 1
  fi
  # Libtool archives carry absolute paths and nothing here needs them.
  find "$DEST" -name '*.la' -delete
  mkdir -p "$STAGE/.tirn/manifests" "$STAGE/.tirn/stamps"
  (cd "$DEST$STAGE" && find . \( -type f -o -type l \) -printf '%P\n') >"$STAGE/.tirn/manifests/$name"
  cp -a "$DEST$STAGE/." "$STAGE/"
  echo "${CHAIN[$name]}" >"$STAGE/.tirn/stamps/$name"
  rm -rf "$src" "$DEST"
}

# children_cpu_ms: sets CPU_MS to the CPU time (user+sys, ms) of this shell's
# finished child processes and all they waited for. The difference around a
# package is what building it cost, a figure that a busy shared machine does
# not inflate the way it does wall time. (Not a command substitution: that
# would read the subshell's own figures.)
CLK_TCK=$(getconf CLK_TCK)
children_cpu_ms() {
  local stat f
  read -r stat <"/proc/$BASHPID/stat"
  # After the command name: state is field 3, cutime and cstime 16 and 17.
  read -r -a f <<<"${stat##*) }"
  CPU_MS=$(((f[13] + f[14]) * 1000 / CLK_TCK))
}

# Builds the package unless the staging prefix has it from the same recipe
# chain. A lock per package lets a second run (--packages) build packages
# that need nothing of the ones before them at the same time.
ensure_package() {
  local entry=$1 name t c fd
  name=$(pkg_name "$entry")
  exec {fd}>"$WORK/$name.lock"
  flock "$fd"
  if [ "$(cat "$STAGE/.tirn/stamps/$name" 2>/dev/null)" != "${CHAIN[$name]}" ]; then
    uninstall_package "$name"
    t=$SECONDS
    children_cpu_ms
    c=$CPU_MS
    log "building $entry"
    build_package "$entry"
    children_cpu_ms
    c=$((CPU_MS - c))
    log "$name built in $((SECONDS - t)) s (CPU user+sys $((c / 1000)).$((c % 1000 / 100)) s)"
  fi
  exec {fd}>&-
}

# Packages by lane. OpenSSL, Opus, the newer Windows headers, x264 and
# nghttp2 need nothing built here and nothing in GLib's chain up to GStreamer
# core needs them: they build beside that chain and fill the time its
# configure steps leave a core idle. What a package finds is the same in either order, as every feature is off unless
# its recipe names it. The packages that need both lanes come last.
SIDE_LANE=(openssl opus mingw-w64 x264 nghttp2)
MAIN_LANE=(zlib libffi pcre2 glib2.0 gstreamer1.0)
LAST=(libsrtp2 gst-plugins-base1.0 gst-plugins-good1.0 libnice gst-plugins-bad1.0 curl)

entry_of() {
  local entry
  for entry in "${PACKAGES[@]}"; do
    if [ "$(pkg_name "$entry")" = "$1" ]; then
      printf '%s' "$entry"
      return 0
    fi
  done
  log "no package $1 in the list"
  return 1
}

# ensure_named NAME...: ensure_package for each listed package, in order;
# names not in the list are skipped.
ensure_named() {
  local name entry
  for name in "$@"; do
    entry=$(entry_of "$name" 2>/dev/null) || continue
    ensure_package "$entry"
  done
}

kill_tree() {
  local child
  for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do
    kill_tree "$child"
  done
  kill "$1" 2>/dev/null || true
}

build_in_lanes() {
  local name side chain finished status
  for name in "${SIDE_LANE[@]}" "${MAIN_LANE[@]}" "${LAST[@]}"; do
    entry_of "$name" >/dev/null
  done
  if [ $((${#SIDE_LANE[@]} + ${#MAIN_LANE[@]} + ${#LAST[@]})) -ne ${#PACKAGES[@]} ]; then
    log "the lanes do not name every package once"
    return 1
  fi
  # Each lane runs with errexit as the rest of the script does (a lane on the
  # left of || would carry on after a failed package).
  (ensure_named "${SIDE_LANE[@]}") &
  side=$!
  (ensure_named "${MAIN_LANE[@]}") &
  chain=$!
  # The first lane to fail stops the other; a stopped package has no stamp,
  # so the next run builds it again.
  status=0
  wait -n -p finished "$side" "$chain" || status=$?
  local other=$side
  [ "$finished" != "$side" ] || other=$chain
  if [ "$status" -ne 0 ]; then
    kill_tree "$other"
    wait "$other" || true
    return "$status"
  fi
  wait "$other"
  ensure_named "${LAST[@]}"
}

# The staging prefix's paths become the keyed folder's in the text files
# that name them (pkg-config files, CMake package files).
publish() {
  local tmp=$PREFIX.tmp
  rm -rf "$tmp"
  cp -a "$STAGE" "$tmp"
  rm -rf "$tmp/.tirn"
  grep -rlI --null -F "$STAGE" "$tmp/lib" "$tmp/share" 2>/dev/null |
    xargs -0 -r sed -i "s#$STAGE#$PREFIX#g"
  printf '%s\n' "${PACKAGES[@]}" >"$tmp/packages.txt"
  mv "$tmp" "$PREFIX"
}

main() {
  compute_chain
  if [ "${1:-}" = "--prefix" ]; then
    echo "$PREFIX"
    [ -f "$PREFIX/packages.txt" ]
    return
  fi
  if [ "${1:-}" = "--packages" ]; then
    # Development: build the named packages alongside a running build.
    shift
    ensure_named "$@"
    return 0
  fi
  if [ -f "$PREFIX/packages.txt" ]; then
    log "cached: $PREFIX"
    echo "$PREFIX"
    return 0
  fi

  mkdir -p "$CACHE" "$WORK"
  exec 9>"$CACHE/.lock"
  flock 9
  if [ -f "$PREFIX/packages.txt" ]; then # another run built it meanwhile
    echo "$PREFIX"
    return 0
  fi

  local start=$SECONDS entry
  write_cross_file "$WORK/cross.ini"
  write_cmake_toolchain "$WORK/toolchain.cmake"
  # A package no longer in the list leaves the staging prefix (its headers
  # and libraries would otherwise still be found by the others).
  local manifest
  for manifest in "$STAGE"/.tirn/manifests/*; do
    [ -f "$manifest" ] || continue
    entry_of "${manifest##*/}" >/dev/null 2>&1 || uninstall_package "${manifest##*/}"
  done
  # All sources first: the private apt index takes one user at a time.
  for entry in "${PACKAGES[@]}"; do
    fetch_source "$(pkg_name "$entry")" "$(pkg_version "$entry")"
  done
  build_in_lanes
  publish
  children_cpu_ms
  log "stack ready in $((SECONDS - start)) s (CPU user+sys $((CPU_MS / 1000)) s): $PREFIX"
  echo "$PREFIX"
}

main "$@"
