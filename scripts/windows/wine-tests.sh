#!/usr/bin/env bash
# Runs the Windows test executables of a cross build under Wine, in a Wine prefix of its own made for
# this run, under Xvfb. What wine-skips.txt names is left out; everything else must pass.
#   scripts/windows/wine-tests.sh [BUILD_DIR]      default build-win64
# Prints "windows tests: P passed, S skipped, F failed" (QtTest functions and rows) at the end.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
REPO="$(cd "$HERE/../.." && pwd)"
BUILD="$(cd "${1:-$REPO/build-win64}" && pwd)"
PREFIX="$(cat "$BUILD/win64-prefix.txt")"
SKIPS="$HERE/wine-skips.txt"
RESULTS="$BUILD/wine-results"
TRIPLE=x86_64-w64-mingw32

source "$HERE/wineenv.sh"
wine_start "$PREFIX"

# The HTTPS tests drive servers of the Linux side: Qt's TLS server side does not work under Wine,
# and their test CA is made with the openssl command, which a Windows program there cannot start.
# It comes from a Linux build (LINUX_BUILD, default build).
TESTSERVER="${LINUX_BUILD:-$REPO/build}/bin/vantrel-testserverd"
TESTSERVER_PID=""
stop_all() {
    [ -n "$TESTSERVER_PID" ] && kill "$TESTSERVER_PID" 2>/dev/null || true
    wine_stop
}
trap stop_all EXIT
if [ -x "$TESTSERVER" ]; then
    port_file="$(mktemp)"
    rm -f "$port_file"
    "$TESTSERVER" "$port_file" > "$BUILD/testserverd.log" 2>&1 &
    TESTSERVER_PID=$!
    for _ in $(seq 1 100); do [ -s "$port_file" ] && break; sleep 0.1; done
    [ -s "$port_file" ] || { echo "vantrel-testserverd did not start (see $BUILD/testserverd.log)" >&2; exit 1; }
    export VANTREL_TEST_SERVER="127.0.0.1:$(cat "$port_file")"
    rm -f "$port_file"
    echo "HTTPS test server of the Linux side: $VANTREL_TEST_SERVER"
else
    echo "no $TESTSERVER (set LINUX_BUILD to a Linux build): the HTTPS tests will fail" >&2
fi

# What ctest gives the tests on Linux, as Windows paths.
export VANTREL_TEST_BIN_DIR="$(winepath -w "$BUILD/demo/bin")" VANTREL_SOURCE_DIR="$(winepath -w "$REPO")"

rm -rf "$RESULTS"
mkdir -p "$RESULTS"
total_pass=0 total_skip=0 total_fail=0 failed_tests=()

# Z: is the root of this machine in every Wine prefix; winepath itself sometimes answers nothing.
windows_path() { local p="$1"; echo "Z:${p//\//\\}"; }

# The reason a test (or one of its functions or rows) is skipped, or nothing.
skip_reason() {
    awk -v key="$1" '$1 == key { $1 = ""; sub(/^ /, ""); print; exit }' "$SKIPS"
}

mapfile -t tests < <(ctest --test-dir "$BUILD" -N | sed -n 's/^ *Test *#[0-9]*: *//p')
for name in "${tests[@]}"; do
    exe="$(find "$BUILD" -name "$name.exe" -type f | head -n1)"
    [ -n "$exe" ] || { echo "no executable for $name" >&2; failed_tests+=("$name"); continue; }
    reason="$(skip_reason "$name")"
    if [ -n "$reason" ]; then
        echo "SKIP  $name: $reason"
        echo "$name $reason" >> "$RESULTS/skipped.txt"
        total_skip=$((total_skip + 1))
        continue
    fi
    # Functions or rows named in the list are left out by running the others by name.
    selection=()
    if grep -q "^$name:" "$SKIPS"; then
        mapfile -t entries < <(cd "$(dirname "$exe")" && wine "$(basename "$exe")" -datatags 2>/dev/null | tr -d '\r' \
            | sed -n "s/^[A-Za-z0-9_]* \([A-Za-z0-9_]*\)\( \(.*\)\)\{0,1\}$/\1:\3/p" | sed 's/:$//')
        for entry in "${entries[@]}"; do
            function="${entry%%:*}"
            r="$(skip_reason "$name:$function")"
            [ -z "$r" ] && [ "$entry" != "$function" ] && r="$(skip_reason "$name:$entry")"
            if [ -n "$r" ]; then
                echo "$name:$entry $r" >> "$RESULTS/skipped.txt"
                total_skip=$((total_skip + 1))
            else
                selection+=("$entry")
            fi
        done
    fi
    log="$RESULTS/$name.txt"
    # Wine 8 sometimes faults inside a process it runs (seen: Qt's wait callback for a process that
    # ended, run by Wine's thread pool after its notifier was gone): a failed test runs once more, and
    # the retry is listed. What the first attempt left running (a child holding the update lock) is
    # ended first, so that the retry starts as clean as the first.
    for attempt in 1 2; do
        if [ "$attempt" -eq 2 ]; then
            wineserver -k >/dev/null 2>&1 || true
            wineserver -w >/dev/null 2>&1 || true
        fi
        # Windows ignores the XDG variables of the Linux sandboxes: each test starts with an empty
        # per-user data folder and temporary folder of its own.
        rm -rf "$WINEPREFIX/drive_c/users/${USER:-$(id -un)}/AppData/Local/qttest" "$WINEPREFIX/drive_c/users/${USER:-$(id -un)}/AppData/Local/Vantrel"
        start=$(date +%s)
        status=0
        (cd "$(dirname "$exe")" && timeout 300 wine "$(basename "$exe")" "${selection[@]}" -o "$(windows_path "$log")",txt \
            > "$RESULTS/$name.wine.log" 2>&1) || status=$?
        totals="$(grep -a '^Totals:' "$log" 2>/dev/null | tail -n1 || true)"
        fail=$(echo "$totals" | sed -n 's/.* \([0-9]*\) failed.*/\1/p')
        if [ "$status" -eq 0 ] && [ -n "$totals" ] && [ "${fail:-1}" -eq 0 ]; then
            break
        fi
        if [ "$attempt" -eq 1 ]; then
            echo "RETRY $name (exit $status): ${totals:-no result}"
            cp "$log" "$RESULTS/$name.first-attempt.txt" 2>/dev/null || true
            echo "$name exit $status: ${totals:-no result}" >> "$RESULTS/retried.txt"
        fi
    done
    pass=$(echo "$totals" | sed -n 's/.* \([0-9]*\) passed.*/\1/p')
    skip=$(echo "$totals" | sed -n 's/.* \([0-9]*\) skipped.*/\1/p')
    total_pass=$((total_pass + ${pass:-0}))
    total_skip=$((total_skip + ${skip:-0}))
    total_fail=$((total_fail + ${fail:-0}))
    grep -a '^SKIP' -A1 "$log" 2>/dev/null | grep -a '^SKIP' | sed "s/^SKIP *: /$name: /" >> "$RESULTS/skipped-in-code.txt" || true
    if [ "$status" -ne 0 ] || [ -z "$totals" ] || [ "${fail:-1}" -ne 0 ]; then
        [ -z "$totals" ] && total_fail=$((total_fail + 1))
        echo "FAIL  $name (exit $status, $(( $(date +%s) - start )) s): ${totals:-no result}"
        grep -a -A4 '^FAIL!' "$log" 2>/dev/null | head -n 40 || tail -n 20 "$RESULTS/$name.wine.log"
        failed_tests+=("$name")
    else
        echo "PASS  $name ($(( $(date +%s) - start )) s): $totals"
    fi
done

echo "windows tests: $total_pass passed, $total_skip skipped, $total_fail failed (logs in $RESULTS)"
[ -f "$RESULTS/retried.txt" ] && { echo "run twice under Wine (first attempt failed):"; cat "$RESULTS/retried.txt"; }
[ ${#failed_tests[@]} -eq 0 ] || { echo "failed under Wine: ${failed_tests[*]}" >&2; exit 1; }
