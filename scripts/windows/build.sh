#!/usr/bin/env bash
# Cross-builds the Windows launcher, vantrel-tool.exe, the demo runtime and the test executables.
#   scripts/windows/build.sh [BUILD_DIR]     default build-win64
# Environment: VANTREL_WIN64_DEPS (see deps.sh), NINJA_JOBS, VANTREL_WERROR (ON: warnings fail the build).
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
REPO="$(cd "$HERE/../.." && pwd)"
BUILD="${1:-$REPO/build-win64}"
# The shared cache of the machine, when there is one (CI passes it the same way): beside this
# checkout, or beside the main checkout when this is a git worktree elsewhere.
if [ -z "${VANTREL_WIN64_DEPS:-}" ]; then
    common="$(git -C "$REPO" rev-parse --path-format=absolute --git-common-dir 2>/dev/null || true)"
    for bundle in "$REPO"/../shared/win64-deps/*.tar.xz ${common:+"$(dirname "$common")"/../shared/win64-deps/*.tar.xz}; do
        [ -f "$bundle" ] && export VANTREL_WIN64_DEPS="$bundle" && break
    done
fi
PREFIX="$("$HERE/deps.sh" | tail -n1)"
cmake -S "$REPO" -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$HERE/mingw-w64.cmake" \
    -DVANTREL_WIN64_PREFIX="$PREFIX" -DCMAKE_BUILD_TYPE=Release -DVANTREL_BENCH=OFF \
    -DVANTREL_WERROR="${VANTREL_WERROR:-OFF}"
nice ninja -C "$BUILD" -j"${NINJA_JOBS:-8}"
echo "$PREFIX" > "$BUILD/win64-prefix.txt"
