#!/usr/bin/env bash
# Installs what is missing, builds the demo installation and starts the launcher on it.
# Without a display the launcher runs under Xvfb and a screenshot of every state it reaches is
# saved in build/screenshots/. Environment: BUILD_DIR (default build), VANTREL_DEMO_HEADLESS=1 to
# use Xvfb even when a display is present.
# With --update the launcher starts on a copy of the installation that finds a signed offline
# update (scripts/demo-update.sh); under Xvfb a driver plays the operator, in English and Chinese at
# the scales 1, 1.5 and 2 (VANTREL_DEMO_LANGUAGE and VANTREL_DEMO_SCALES choose fewer), and the
# screenshots go to build/screenshots/update/LANGUAGE-SCALEx/.
# The demo is built on Qt 5; VANTREL_QT_MAJOR=6 builds and runs it on Qt 6 instead, in build-qt6/
# unless BUILD_DIR says otherwise.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

QT_MAJOR="${VANTREL_QT_MAJOR:-5}"
case "$QT_MAJOR" in
    5) default_build="$VANTREL_REPO/build" ;;
    6) default_build="$VANTREL_REPO/build-qt6" ;;
    *) echo "VANTREL_QT_MAJOR must be 5 or 6, not '$QT_MAJOR'" >&2; exit 2 ;;
esac
BUILD_DIR="${BUILD_DIR:-$default_build}"
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$VANTREL_REPO/$BUILD_DIR" ;; esac
DEMO_BIN="$BUILD_DIR/demo/bin"
SHOTS="$BUILD_DIR/screenshots"
# The per-user data folder (log, database, nonce file) stays inside the build tree.
export XDG_DATA_HOME="$BUILD_DIR/demo/data"
LOG="$XDG_DATA_HOME/Vantrel/launcher.log"
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    export XDG_RUNTIME_DIR="$BUILD_DIR/demo/runtime"
    mkdir -p "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
fi

# Waits (at most 20 s) until a window titled as the launcher's is mapped and viewable.
wait_for_launcher_window() {
    local pid="$1" until=$((SECONDS + 20)) id
    while [ $SECONDS -lt $until ] && kill -0 "$pid" 2>/dev/null; do
        for id in $(xwininfo -root -tree 2>/dev/null | sed -n 's/^ *\(0x[0-9a-f]*\) "Vantrel .*/\1/p'); do
            if xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'; then
                sleep 0.5 # its first paint
                return 0
            fi
        done
        sleep 0.1
    done
    return 1
}

run_headless() {
    mkdir -p "$SHOTS"
    rm -f "$SHOTS"/*.png "$DEMO_BIN/runtime-received.txt"
    : > "$SHOTS/.seen"
    local start_lines=0
    [ -f "$LOG" ] && start_lines=$(wc -l < "$LOG")

    "$DEMO_BIN/Vantrelr" &
    local launcher=$!
    local shot=0 last="" phase deadline=$((SECONDS + 40)) exited_at=""
    # Nothing is taken before the launcher's window is on the screen: a frame before it is black.
    wait_for_launcher_window "$launcher" || echo "The launcher's window did not appear." >&2
    while [ $SECONDS -lt $deadline ] && kill -0 "$launcher" 2>/dev/null; do
        phase="countdown"
        if [ -f "$LOG" ]; then
            local fresh
            fresh=$(tail -n +"$((start_lines + 1))" "$LOG")
            grep -q ' Launching ' <<<"$fresh" && phase="runtime-running"
            grep -q ' Project file not found\| 项目预检失败\| Project precheck failed' <<<"$fresh" && phase="precheck-failed"
            if grep -q ' Target exited with code' <<<"$fresh"; then
                phase="target-exited"
                [ -z "$exited_at" ] && exited_at=$SECONDS
            fi
        fi
        local frame sum
        frame=$(mktemp --suffix=.png)
        if import -window root "$frame" 2>/dev/null; then
            sum=$(convert "$frame" rgba:- | md5sum | cut -d' ' -f1)
            if [ "$sum" != "$last" ]; then
                shot=$((shot + 1))
                mv "$frame" "$(printf '%s/%02d-%s.png' "$SHOTS" "$shot" "$phase")"
                last="$sum"
            fi
        fi
        rm -f "$frame"
        if [ -n "$exited_at" ] && [ $((SECONDS - exited_at)) -ge 2 ]; then
            break
        fi
        sleep 0.4
    done
    kill "$launcher" 2>/dev/null || true
    wait "$launcher" 2>/dev/null || true

    echo "Screenshots in $SHOTS:"
    ls -1 "$SHOTS"/*.png 2>/dev/null || echo "  (none)"
    echo "Launcher log ($LOG), this run:"
    [ -f "$LOG" ] && tail -n +"$((start_lines + 1))" "$LOG" | sed 's/^/  /'
    if [ -f "$DEMO_BIN/runtime-received.txt" ]; then
        echo "The demo runtime received:"
        sed 's/^/  /' "$DEMO_BIN/runtime-received.txt"
    fi
}

if [ "${1:-}" = "--inside-xvfb" ]; then
    run_headless
    exit 0
fi
source "$VANTREL_REPO/scripts/demo-update.sh"
if [ "${1:-}" = "--inside-xvfb-update" ]; then
    run_update_headless_all
    exit 0
fi

vantrel_install_packages
if [ "${1:-}" = "--update" ]; then
    vantrel_build "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_QT_MAJOR="$QT_MAJOR" -- Vantrelr VantrelRuntime vantrel_demo_installation \
        vantrel-tool vantreldemodriver
    if [ -n "${DISPLAY:-}" ] && [ "${VANTREL_DEMO_HEADLESS:-0}" != "1" ]; then
        prepare_update_demo
        use_update_demo
        exec "$UPDATE_BIN/Vantrelr"
    fi
    echo "No display: running under Xvfb; a driver plays the operator and saves screenshots."
    export BUILD_DIR
    # Large enough for the window at twice its size.
    xvfb-run -a -s "-screen 0 1920x1200x24" "$0" --inside-xvfb-update
    exit 0
fi
vantrel_build "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_QT_MAJOR="$QT_MAJOR" -- Vantrelr VantrelRuntime vantrel_demo_installation

echo "Built on Qt $QT_MAJOR (VANTREL_QT_MAJOR=5 or 6 picks the other)."
echo "Demo installation: $BUILD_DIR/demo (launcher and runtime in bin/, projects in USER/projects)"
echo "Per-user data: $XDG_DATA_HOME/Vantrel"
if [ -n "${DISPLAY:-}" ] && [ "${VANTREL_DEMO_HEADLESS:-0}" != "1" ]; then
    exec "$DEMO_BIN/Vantrelr"
fi
echo "No display: running under Xvfb and saving screenshots."
export BUILD_DIR
xvfb-run -a -s "-screen 0 1024x768x24" "$0" --inside-xvfb
