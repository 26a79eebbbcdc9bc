#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole suite: a normal build on Qt 5, the same
# on Qt 6, a build with AddressSanitizer and UndefinedBehaviorSanitizer (Qt 5), the update tests
# under ThreadSanitizer, and (with clang) every fuzzer for a minute.
# Every build treats a compiler warning as an error (VANTREL_WERROR), and the suites run in parallel:
# each test keeps its servers on ports of its own and its files in folders of its own.
# Environment: BUILD_PREFIX (default build, giving build-ci, build-qt6-ci, build-asan, build-tsan and build-fuzz),
# NINJA_JOBS.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
cd "$VANTREL_REPO"
PREFIX="${BUILD_PREFIX:-build}"

vantrel_install_packages

# Tests never see a display or the real home of whoever runs them.
export QT_QPA_PLATFORM=offscreen
unset DISPLAY WAYLAND_DISPLAY
SCRATCH_HOME="$(mktemp -d)"
trap 'rm -rf "$SCRATCH_HOME"' EXIT
export HOME="$SCRATCH_HOME/home" XDG_DATA_HOME="$SCRATCH_HOME/data" XDG_CONFIG_HOME="$SCRATCH_HOME/config"
export XDG_CACHE_HOME="$SCRATCH_HOME/cache" XDG_RUNTIME_DIR="$SCRATCH_HOME/runtime"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# Any sanitizer report in a test log fails the run, also from child processes a test started.
check_sanitizer_reports() {
    local log="$1/Testing/Temporary/LastTest.log"
    if [ -f "$log" ] && grep -n -E 'ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:' "$log"; then
        echo "Sanitizer reports found in $log" >&2
        return 1
    fi
}

# ctest with the time the suite took, as the scripts' own measure of it.
run_suite() {
    local label="$1"
    shift
    local started
    started=$(date +%s)
    ctest "$@"
    echo "$label suite took $(( $(date +%s) - started )) s"
}

echo "== normal build =="
vantrel_build "$PREFIX-ci" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_WERROR=ON --
run_suite "Qt 5" --test-dir "$PREFIX-ci" --output-on-failure -j "$(nproc)"

echo "== normal build on Qt 6 =="
vantrel_build "$PREFIX-qt6-ci" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_QT_MAJOR=6 -DVANTREL_WERROR=ON --
run_suite "Qt 6" --test-dir "$PREFIX-qt6-ci" --output-on-failure -j "$(nproc)"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build =="
vantrel_build "$PREFIX-asan" -DCMAKE_BUILD_TYPE=Debug -DVANTREL_SANITIZE=ON -DVANTREL_BENCH=OFF -DVANTREL_WERROR=ON --
ASAN_OPTIONS=detect_leaks=0:halt_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    run_suite "ASan" --test-dir "$PREFIX-asan" --output-on-failure -j "$(nproc)"
check_sanitizer_reports "$PREFIX-asan"

echo "== ThreadSanitizer build of the update tests =="
# Only the update area, where the tasks, the downloads and the extraction run on other threads;
# the Qt libraries are not instrumented, so their hand-overs need tests/common/qt5-tsan.supp.
tsan_started=$(date +%s)
tsan_tests=(tst_httpget tst_download tst_tlsciphers tst_zipextract tst_updatelock tst_fileops tst_manifest
    tst_signature tst_versions tst_projectswap tst_applykill tst_updateapply tst_componentsetup
    tst_updatecheck tst_updateevaluation tst_updateprompt tst_updatereplay tst_updateshutdown)
vantrel_build "$PREFIX-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_TSAN=ON -DVANTREL_BENCH=OFF -DVANTREL_WERROR=ON -- \
    "${tsan_tests[@]}"
TSAN_OPTIONS="suppressions=$VANTREL_REPO/tests/common/qt5-tsan.supp halt_on_error=0" \
    ctest --test-dir "$PREFIX-tsan" --output-on-failure -j "$(nproc)" -R "^($(IFS='|'; echo "${tsan_tests[*]}"))\$"
tsan_log="$PREFIX-tsan/Testing/Temporary/LastTest.log"
if grep -n 'WARNING: ThreadSanitizer' "$tsan_log"; then
    echo "ThreadSanitizer reports found in $tsan_log" >&2
    exit 1
fi
echo "ThreadSanitizer part took $(( $(date +%s) - tsan_started )) s"

if command -v clang++ >/dev/null 2>&1; then
    echo "== fuzzers =="
    fuzz_dir="$PREFIX-fuzz"
    cmake -S . -B "$fuzz_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
        -DVANTREL_FUZZ=ON -DVANTREL_SANITIZE=ON -DVANTREL_BENCH=OFF -DVANTREL_WERROR=ON
    mapfile -t fuzz_targets < <(ninja -C "$fuzz_dir" -t targets all | sed -n 's#^\(fuzz/[^/:]*\): CXX_EXECUTABLE_LINKER.*#\1#p')
    if [ ${#fuzz_targets[@]} -eq 0 ]; then
        echo "no fuzzer defined yet; skipping"
    else
        ninja -C "$fuzz_dir" ${NINJA_JOBS:+-j "$NINJA_JOBS"} "${fuzz_targets[@]}"
        corpus_root="$SCRATCH_HOME/corpus"
        pids=() names=()
        for target in "${fuzz_targets[@]}"; do
            name="$(basename "$target")"
            corpus="$corpus_root/$name"
            mkdir -p "$corpus"
            for seeds in fuzz/*/seeds/"$name"; do
                [ -d "$seeds" ] && cp -r "$seeds"/. "$corpus"/
            done
            echo "running $name for 60 s"
            ASAN_OPTIONS=detect_leaks=0:halt_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
                "$fuzz_dir/$target" -max_total_time=60 -print_final_stats=1 "$corpus" \
                > "$corpus_root/$name.log" 2>&1 &
            pids+=($!)
            names+=("$name")
        done
        failed=0
        for i in "${!pids[@]}"; do
            if ! wait "${pids[$i]}"; then
                echo "fuzzer ${names[$i]} failed:" >&2
                tail -n 60 "$corpus_root/${names[$i]}.log" >&2
                failed=1
            fi
        done
        [ $failed -eq 0 ] || exit 1
    fi
else
    echo "clang++ not found; fuzzers skipped"
fi

echo "== Windows cross build, tests under Wine, zips =="
# build.sh takes the machine's cache of prebuilt Windows dependencies when there is one, else the
# recipe (scripts/windows/deps.sh) builds them from Debian's source packages.
win_started=$(date +%s)
VANTREL_WERROR=ON scripts/windows/build.sh "$PREFIX-win64"
LINUX_BUILD="$PREFIX-ci" scripts/windows/wine-tests.sh "$PREFIX-win64"
scripts/windows/package.sh "$PREFIX-win64"
echo "Windows part took $(( $(date +%s) - win_started )) s"

echo "All builds and tests passed."
