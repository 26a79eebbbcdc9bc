#!/usr/bin/env bash
# The Windows dependencies of the cross build, from Debian's packages only: Qt 5.15 qtbase (Schannel
# TLS, SQLite driver) and libarchive, built with the posix-threads mingw-w64 compilers into one prefix,
# packed as a tar.xz named by a hash of this recipe. With VANTREL_WIN64_DEPS naming an unpacked prefix
# or such a tarball, that is checked and used instead.
#   scripts/windows/deps.sh [OUT_DIR]     prints the prefix folder on its last line
# Environment: VANTREL_WIN64_DEPS, NINJA_JOBS (default 8).
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
REPO="$(cd "$HERE/../.." && pwd)"
OUT="$(mkdir -p "${1:-$REPO/build-windeps}" && cd "${1:-$REPO/build-windeps}" && pwd)"
JOBS="${NINJA_JOBS:-8}"
TRIPLE=x86_64-w64-mingw32
RECIPE_HASH="$(cat "$HERE/deps.sh" "$HERE/mingw-w64.cmake" | sha256sum | cut -c1-12)"
TARBALL="$OUT/vantrel-win64-deps-$RECIPE_HASH.tar.xz"

log() { echo "deps: $*" >&2; }

# What the build needs from a prefix; a bundle missing any of it is refused.
check_prefix() {
    local prefix="$1" missing=0
    for f in qt5-win64/bin/Qt5Core.dll qt5-win64/bin/Qt5Gui.dll qt5-win64/bin/Qt5Widgets.dll \
             qt5-win64/bin/Qt5Network.dll qt5-win64/bin/Qt5Sql.dll qt5-win64/bin/Qt5Concurrent.dll \
             qt5-win64/bin/Qt5Test.dll qt5-win64/lib/cmake/Qt5/Qt5Config.cmake \
             qt5-win64/plugins/platforms/qwindows.dll qt5-win64/plugins/platforms/qoffscreen.dll \
             qt5-win64/plugins/sqldrivers/qsqlite.dll qt5-win64/plugins/styles/qwindowsvistastyle.dll \
             libarchive-win64/bin/libarchive.dll libarchive-win64/include/archive.h \
             libarchive-win64/lib/libarchive.dll.a; do
        if [ ! -f "$prefix/$f" ]; then
            log "missing in $prefix: $f"
            missing=1
        fi
    done
    # Only 64-bit Windows images will do.
    if [ $missing -eq 0 ] && ! objdump -f "$prefix/qt5-win64/bin/Qt5Core.dll" 2>/dev/null | grep -q 'pei-x86-64'; then
        log "$prefix/qt5-win64/bin/Qt5Core.dll is no 64-bit Windows DLL"
        missing=1
    fi
    # Qt's CMake files find moc, rcc and uic in qt5-win64/bin: Linux programs that must run here.
    if [ $missing -eq 0 ] && ! "$prefix/qt5-win64/bin/moc" -v >/dev/null 2>&1; then
        log "$prefix/qt5-win64/bin/moc does not run on this machine"
        missing=1
    fi
    return $missing
}

unpack() {
    local tarball="$1" dest="$2"
    rm -rf "$dest.tmp"
    mkdir -p "$dest.tmp"
    tar -C "$dest.tmp" -xJf "$tarball"
    rm -rf "$dest"
    mv "$dest.tmp" "$dest"
}

if [ -n "${VANTREL_WIN64_DEPS:-}" ]; then
    given="$VANTREL_WIN64_DEPS"
    if [ -f "$given" ]; then
        prefix="$OUT/bundle-$(basename "$given" .tar.xz)"
        stamp="$prefix/.from"
        if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$(sha256sum "$given" | cut -d' ' -f1)" ]; then
            log "unpacking $given"
            unpack "$given" "$prefix"
            sha256sum "$given" | cut -d' ' -f1 > "$stamp"
        fi
    else
        prefix="$(cd "$given" && pwd)"
    fi
    if check_prefix "$prefix"; then
        log "using $prefix"
        echo "$prefix"
        exit 0
    fi
    log "VANTREL_WIN64_DEPS=$given does not hold the Windows dependencies; building them"
fi

PREFIX="$OUT/prefix-$RECIPE_HASH"
if [ -f "$TARBALL" ]; then
    [ -d "$PREFIX" ] || unpack "$TARBALL" "$PREFIX"
    if check_prefix "$PREFIX"; then
        echo "$PREFIX"
        exit 0
    fi
fi

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
# Source packages need a deb-src line for bookworm main.
if ! grep -rhsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/ | grep -q .; then
    log "adding a deb-src line for bookworm"
    # apt refuses two entries for one archive that name different keyrings, so take the one the
    # machine's deb entry already names.
    keyring="$(grep -rhsE '^Signed-By:' /etc/apt/sources.list.d/*.sources | head -n1 | awk '{print $2}')"
    [ -n "$keyring" ] || keyring=/usr/share/keyrings/debian-archive-keyring.gpg
    printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm\nComponents: main\nSigned-By: %s\n' "$keyring" \
        | $sudo tee /etc/apt/sources.list.d/vantrel-deb-src.sources >/dev/null
    if ! $sudo apt-get update; then
        $sudo rm -f /etc/apt/sources.list.d/vantrel-deb-src.sources
        echo "deps: apt-get update failed with the deb-src entry; removed it again" >&2
        exit 1
    fi
fi

SRC="$OUT/src-$RECIPE_HASH"
mkdir -p "$SRC"
cd "$SRC"
for package in qtbase-opensource-src libarchive sqlite3; do
    if ! ls -d "$SRC"/"${package%-opensource-src}"*/ >/dev/null 2>&1; then
        log "fetching the source of $package"
        apt-get source --download-only "$package" >/dev/null
        dpkg-source -x "$(ls "$SRC"/${package}_*.dsc | head -n1)" >/dev/null
    fi
done
QTSRC="$(ls -d "$SRC"/qtbase-opensource-src-*/ | head -n1)"
ARSRC="$(ls -d "$SRC"/libarchive-*/ | head -n1)"
SQSRC="$(ls -d "$SRC"/sqlite3-*/ | head -n1)"

# Compiler names without the -posix suffix, first on PATH, so that Qt's mkspec finds the posix ones.
TOOLS="$OUT/tools-$RECIPE_HASH"
mkdir -p "$TOOLS"
for tool in gcc g++; do
    ln -sf "/usr/bin/$TRIPLE-$tool-posix" "$TOOLS/$TRIPLE-$tool"
done
export PATH="$TOOLS:$PATH"

rm -rf "$PREFIX"
mkdir -p "$PREFIX"

# SQLite: Debian's +dfsg qtbase lacks its copy; the amalgamation comes from Debian's sqlite3 source.
if [ ! -f "$QTSRC/src/3rdparty/sqlite/sqlite3.c" ]; then
    log "making the SQLite amalgamation"
    (cd "$SQSRC" && { [ -f sqlite3.c ] || { ./configure >/dev/null && make sqlite3.c >/dev/null; }; })
    mkdir -p "$QTSRC/src/3rdparty/sqlite"
    cp "$SQSRC/sqlite3.c" "$SQSRC/sqlite3.h" "$QTSRC/src/3rdparty/sqlite/"
fi
# The mingw import libraries are lower-case; the file system here is case-sensitive.
# ssl.pri names them quoted, one by one.
sed -i 's/-lSecur32/-lsecur32/g; s/-lCrypt32/-lcrypt32/g' "$QTSRC/src/network/ssl/ssl.pri"
grep -q -- '-lSecur32\|-lCrypt32' "$QTSRC/src/network/ssl/ssl.pri" && { log "could not lower-case the import libraries in ssl.pri"; exit 1; }

log "building qtbase (about 13 minutes at 8 jobs)"
QTBUILD="$SRC/qtbase-build"
rm -rf "$QTBUILD"
mkdir -p "$QTBUILD"
(cd "$QTBUILD" && "$QTSRC/configure" -prefix "$PREFIX/qt5-win64" -xplatform win32-g++ \
    -device-option CROSS_COMPILE=$TRIPLE- -release -opensource -confirm-license -nomake examples -nomake tests \
    -shared -sql-sqlite -qt-sqlite -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-harfbuzz -qt-freetype \
    -opengl desktop -schannel -no-feature-tabletevent -no-dbus -no-icu -no-fontconfig >"$SRC/qtbase-configure.log" 2>&1 \
    && nice make -j"$JOBS" >"$SRC/qtbase-build.log" 2>&1 && make install >"$SRC/qtbase-install.log" 2>&1) \
    || { log "qtbase failed; see $SRC/qtbase-*.log"; exit 1; }

log "building libarchive"
ARBUILD="$SRC/libarchive-build"
rm -rf "$ARBUILD"
# libarchive runs one test program (is zlib built for WINAPI?); Debian's CMake crashes on that run
# when cross-compiling without an emulator, so it gets one that fails: Debian's static zlib is not.
cmake -S "$ARSRC" -B "$ARBUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_SYSTEM_NAME=Windows \
    -DCMAKE_CROSSCOMPILING_EMULATOR=/bin/false \
    -DCMAKE_C_COMPILER=$TRIPLE-gcc-posix -DCMAKE_RC_COMPILER=$TRIPLE-windres \
    -DCMAKE_FIND_ROOT_PATH=/usr/$TRIPLE -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER \
    -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
    -DCMAKE_INSTALL_PREFIX="$PREFIX/libarchive-win64" -DPOSIX_REGEX_LIB=NONE \
    -DZLIB_LIBRARY=/usr/$TRIPLE/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$TRIPLE/include \
    -DENABLE_OPENSSL=OFF -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_BZip2=OFF -DENABLE_LZMA=OFF \
    -DENABLE_ZSTD=OFF -DENABLE_LZ4=OFF -DENABLE_LIBB2=OFF -DENABLE_ICONV=OFF -DENABLE_TEST=OFF \
    -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF >"$SRC/libarchive.log" 2>&1 \
    && nice ninja -C "$ARBUILD" -j"$JOBS" install >>"$SRC/libarchive.log" 2>&1 \
    || { log "libarchive failed; see $SRC/libarchive.log"; exit 1; }

check_prefix "$PREFIX" || { log "the build left an incomplete prefix"; exit 1; }
tar -C "$PREFIX" -cJf "$TARBALL.tmp" qt5-win64 libarchive-win64 && mv "$TARBALL.tmp" "$TARBALL"
log "packed $TARBALL"
echo "$PREFIX"
