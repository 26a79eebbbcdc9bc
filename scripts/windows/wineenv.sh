# Shared by the Wine scripts; meant to be sourced. wine_start PREFIX makes a Wine prefix of its own
# for this run (WINEPREFIX), starts Xvfb when there is no display, and lets Windows programs of the
# cross build find their DLLs and Qt plug-ins. wine_stop ends both and removes the prefix.
TRIPLE=x86_64-w64-mingw32

wine_start() {
    local deps="$1"
    export WINEPREFIX="${VANTREL_WINEPREFIX:-$(mktemp -d /tmp/vantrel-wine.XXXXXX)}"
    export WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
    VANTREL_XVFB_PID=""
    if [ -z "${DISPLAY:-}" ]; then
        local display=":$((90 + RANDOM % 400))"
        Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
        VANTREL_XVFB_PID=$!
        export DISPLAY="$display"
        sleep 1
    fi
    wineboot -i >/dev/null 2>&1
    wineserver -w
    # Wine hands no QT_* variable of this environment to Windows programs: set them in the prefix.
    local qtplugins
    qtplugins="$(winepath -w "$deps/qt5-win64/plugins")"
    wine reg add 'HKCU\Environment' /v QT_PLUGIN_PATH /d "$qtplugins" /f >/dev/null 2>&1
    wine reg add 'HKCU\Environment' /v QT_QPA_PLATFORM /d "${VANTREL_WINE_QPA:-offscreen}" /f >/dev/null 2>&1
    wine reg add 'HKCU\Environment' /v QT_FORCE_STDERR_LOGGING /d 1 /f >/dev/null 2>&1
    wineserver -w
    export WINEPATH="$(winepath -w "$deps/qt5-win64/bin");$(winepath -w "$deps/libarchive-win64/bin");$(winepath -w "/usr/lib/gcc/$TRIPLE/12-posix");$(winepath -w "/usr/$TRIPLE/lib")"
}

wine_stop() {
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    [ -n "${VANTREL_XVFB_PID:-}" ] && kill "$VANTREL_XVFB_PID" 2>/dev/null || true
    if [ -z "${VANTREL_WINEPREFIX:-}" ] && [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ]; then
        rm -rf "$WINEPREFIX"
    fi
}
