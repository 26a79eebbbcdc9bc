#!/usr/bin/env bash
# Unpacks the demo zip into a fresh Wine prefix, under a folder whose name has spaces and Chinese
# characters, and runs the Windows launcher there under Xvfb from the package alone (no path to the
# dependency bundle), in English and in Chinese: screenshots
# of the countdown, the monitoring state and the exit report, then an offline update played by the
# demo driver (banner, selection dialog, result). Prints the launcher's exit code, its log and what
# the demo runtime received.
#   scripts/windows/wine-demo.sh [BUILD_DIR] [SHOTS_DIR]   defaults build-win64, BUILD_DIR/screenshots-wine
# Needs a Linux build's vantrel-tool (LINUX_BUILD, default build) to sign the update.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
REPO="$(cd "$HERE/../.." && pwd)"
BUILD="$(cd "${1:-$REPO/build-win64}" && pwd)"
SHOTS="$(mkdir -p "${2:-$BUILD/screenshots-wine}" && cd "${2:-$BUILD/screenshots-wine}" && pwd)"
TOOL="${LINUX_BUILD:-$REPO/build}/bin/vantrel-tool"
PREFIX="$(cat "$BUILD/win64-prefix.txt")"
DEMO_ZIP="$(ls "$BUILD"/packages/Vantrelr-*-win64-demo.zip | head -n1)"

export VANTREL_WINE_QPA=windows
source "$HERE/wineenv.sh"
wine_start "$PREFIX"
trap wine_stop EXIT
# As a user runs it: the unzipped package alone, no path to the dependency bundle, so that a DLL
# or plug-in missing from the package fails here.
unset WINEPATH
wine reg delete 'HKCU\Environment' /v QT_PLUGIN_PATH /f >/dev/null 2>&1 || true
wineserver -w
# A font with Chinese glyphs that Wine's programs find.
mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
ln -sf /usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc "$WINEPREFIX/drive_c/windows/Fonts/NotoSansCJK-Regular.ttc"

INSTALL_NAME="Vantrel 演示 demo"
unzip -q "$DEMO_ZIP" -d "$WINEPREFIX/drive_c/$INSTALL_NAME.tmp"
mv "$WINEPREFIX/drive_c/$INSTALL_NAME.tmp/"* "$WINEPREFIX/drive_c/$INSTALL_NAME"
rmdir "$WINEPREFIX/drive_c/$INSTALL_NAME.tmp"
BIN="$WINEPREFIX/drive_c/$INSTALL_NAME/bin"
DATA="$WINEPREFIX/drive_c/users/${USER:-$(id -un)}/AppData/Local/Vantrel"
rm -f "$SHOTS"/*.png

shoot() { import -display "$DISPLAY" -window root "$SHOTS/$1.png"; }

# One start: countdown, runtime, exit report; then the window is closed like an operator would.
run_states() {
    local language="$1" status=0
    export VANTREL_DEMO_RUNTIME_SECONDS=5
    (cd "$BIN" && wine "C:\\$INSTALL_NAME\\bin\\Vantrelr.exe" > "$SHOTS/wine-$language.log" 2>&1) &
    local pid=$!
    sleep 3; shoot "$language-countdown"
    sleep 5; shoot "$language-monitoring"
    sleep 7; shoot "$language-exit-report"
    wine taskkill /IM Vantrelr.exe >/dev/null 2>&1 || true
    wait "$pid" || status=$?
    echo "launcher exit code ($language): $status"
}

echo "== English"
run_states en
echo "== what the demo runtime received"
cat "$BIN/runtime-received.txt"
echo "== launcher log"
cat "$DATA/launcher.log"

echo "== Chinese"
sqlite3 "$DATA/Vantrel.db" "insert or replace into app_settings(key, value) values('ui/locale', 'zh_CN')"
run_states zh_CN

# The offline update: a signed manifest offering the demo project 1.1.0, found through VANTREL_UPDATE_ROOTS.
UPDATE="$WINEPREFIX/drive_c/update volume"
mkdir -p "$UPDATE/VantrelrUpdate" "$UPDATE/package" "$UPDATE/keys"
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$UPDATE/keys/private.pem" 2>/dev/null
openssl pkey -in "$UPDATE/keys/private.pem" -pubout -out "$BIN/config/update.pub"
cp -r "$BIN/examples/projects/demo/." "$UPDATE/package/"
sed -i 's/"version": "1.0.0"/"version": "1.1.0"/' "$UPDATE/package/demo.yslib"
(cd "$UPDATE/package" && zip -qr "$UPDATE/VantrelrUpdate/demo-1.1.0.zip" .)
zip_sha=$(sha256sum "$UPDATE/VantrelrUpdate/demo-1.1.0.zip" | cut -d' ' -f1)
cat > "$UPDATE/manifest-unsigned.json" <<JSON
{"schemaVersion": 1, "publishedAt": "2026-12-18",
 "projects": [{"name": "demo", "version": "1.1.0", "zipUrl": "demo-1.1.0.zip", "zipSha256": "$zip_sha"}]}
JSON
"$TOOL" sign-manifest --key "$UPDATE/keys/private.pem" "$UPDATE/manifest-unsigned.json" "$UPDATE/VantrelrUpdate/manifest.json" >/dev/null
export VANTREL_UPDATE_ROOTS="C:\\update volume"
# The demo driver is the one plug-in from outside the package: it plays the operator, and its
# folder holds nothing else, so the package's own plug-ins are still the only ones found.
wine reg add 'HKCU\Environment' /v QT_PLUGIN_PATH /d "$(winepath -w "$BUILD/demo-driver")" /f >/dev/null 2>&1
wine reg add 'HKCU\Environment' /v QT_QPA_GENERIC_PLUGINS /d vantreldemodriver /f >/dev/null 2>&1
wineserver -w
for language in en zh_CN; do
    echo "== offline update ($language)"
    sqlite3 "$DATA/Vantrel.db" "insert or replace into app_settings(key, value) values('ui/locale', '$language')"
    rm -rf "$SHOTS/update-$language"
    mkdir -p "$SHOTS/update-$language"
    # Each run starts from the installed 1.0.0 again.
    rm -rf "$WINEPREFIX/drive_c/$INSTALL_NAME/USER/projects"
    status=0
    (cd "$BIN" && VANTREL_DEMO_SHOTS="$(winepath -w "$SHOTS/update-$language")" timeout 120 \
        wine "C:\\$INSTALL_NAME\\bin\\Vantrelr.exe" > "$SHOTS/wine-update-$language.log" 2>&1) || status=$?
    echo "launcher exit code: $status; screenshots: $(ls "$SHOTS/update-$language" | tr '\n' ' ')"
done
echo "== launcher log"
tail -n 30 "$DATA/launcher.log"
