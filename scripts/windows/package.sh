#!/usr/bin/env bash
# Makes the two Windows zips from a cross build (scripts/windows/build.sh):
#   Vantrelr-<version>-win64.zip        the portable launcher: Vantrelr.exe, the Qt DLLs and plug-ins it
#                                       needs, the mingw runtime, libarchive, translations and config/
#   Vantrelr-<version>-win64-demo.zip   the same with the demo runtime, the demo project, a placeholder
#                                       core plug-in and a USER folder: unzip, start bin\Vantrelr.exe
#   scripts/windows/package.sh [BUILD_DIR] [OUT_DIR]     defaults build-win64, BUILD_DIR/packages
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
REPO="$(cd "$HERE/../.." && pwd)"
BUILD="$(cd "${1:-$REPO/build-win64}" && pwd)"
OUT="${2:-$BUILD/packages}"
PREFIX="$(cat "$BUILD/win64-prefix.txt")"
TRIPLE=x86_64-w64-mingw32
VERSION="$(sed -n 's/^project(Vantrel VERSION \([0-9.]*\).*/\1/p' "$REPO/CMakeLists.txt")"
BIN="$BUILD/demo/bin"
# Where the DLLs a program imports are found, in this order.
DLL_DIRS=("$PREFIX/qt5-win64/bin" "$PREFIX/libarchive-win64/bin" "/usr/lib/gcc/$TRIPLE/12-posix" "/usr/$TRIPLE/lib")

imports() { "$TRIPLE-objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p'; }

# Copies every DLL that the given images import, and what those import, beside them in DEST.
copy_dlls() {
    local dest="$1"
    shift
    local queue=("$@") seen=" "
    while [ ${#queue[@]} -gt 0 ]; do
        local image="${queue[0]}"
        queue=("${queue[@]:1}")
        local dll
        for dll in $(imports "$image"); do
            case "$seen" in *" ${dll,,} "*) continue ;; esac
            seen="$seen${dll,,} "
            local dir found=""
            for dir in "${DLL_DIRS[@]}"; do
                [ -f "$dir/$dll" ] && found="$dir/$dll" && break
            done
            [ -n "$found" ] || continue # a system DLL of Windows
            cp "$found" "$dest/$dll"
            "$TRIPLE-strip" --strip-unneeded "$dest/$dll"
            queue+=("$dest/$dll")
        done
    done
}

# The launcher's own folder: program, Qt plug-ins, translations, configuration.
assemble_bin() {
    local dest="$1"
    mkdir -p "$dest/platforms" "$dest/sqldrivers" "$dest/styles" "$dest/imageformats" "$dest/translations" "$dest/config"
    cp "$BIN/Vantrelr.exe" "$dest/"
    cp "$PREFIX/qt5-win64/plugins/platforms/qwindows.dll" "$dest/platforms/"
    cp "$PREFIX/qt5-win64/plugins/sqldrivers/qsqlite.dll" "$dest/sqldrivers/"
    cp "$PREFIX/qt5-win64/plugins/styles/qwindowsvistastyle.dll" "$dest/styles/"
    cp "$PREFIX/qt5-win64/plugins/imageformats/qico.dll" "$dest/imageformats/"
    # Ours and Qt's own Chinese texts (OK, Cancel...): without the latter the Chinese interface
    # shows Qt's buttons in English.
    [ -f "$BIN/translations/qtbase_zh_CN.qm" ] || {
        echo "qtbase_zh_CN.qm missing in $BIN/translations (Debian package qttranslations5-l10n)" >&2
        exit 1
    }
    cp "$BIN/translations/"*.qm "$dest/translations/"
    cp -r "$REPO/resources/config/." "$dest/config/"
    cp "$REPO/tools/demo-runtime/release_version.json" "$dest/config/"
}

make_zip() {
    local stage="$1" name="$2"
    (cd "$stage" && rm -f "$OUT/$name.zip" && zip -qr -X "$OUT/$name.zip" "$name")
    echo "$OUT/$name.zip"
}

mkdir -p "$OUT"
STAGE="$(mktemp -d)"
trap 'rm -rf "$STAGE"' EXIT

portable="Vantrelr-$VERSION-win64"
assemble_bin "$STAGE/$portable"
copy_dlls "$STAGE/$portable" "$STAGE/$portable/Vantrelr.exe" "$STAGE/$portable"/{platforms,sqldrivers,styles,imageformats}/*.dll
make_zip "$STAGE" "$portable"

demo="$portable-demo"
assemble_bin "$STAGE/$demo/bin"
cp "$BIN/VantrelRuntime.exe" "$STAGE/$demo/bin/"
mkdir -p "$STAGE/$demo/bin/plugins" "$STAGE/$demo/bin/examples/projects" "$STAGE/$demo/USER"
: > "$STAGE/$demo/bin/plugins/CoreRoutines.dll"
# Without a root marker the launcher's root is its own folder, where the demo project is seeded from.
cp -r "$REPO/examples/projects/demo" "$STAGE/$demo/bin/examples/projects/"
copy_dlls "$STAGE/$demo/bin" "$STAGE/$demo/bin/Vantrelr.exe" "$STAGE/$demo/bin/VantrelRuntime.exe" \
    "$STAGE/$demo/bin"/{platforms,sqldrivers,styles,imageformats}/*.dll
make_zip "$STAGE" "$demo"
