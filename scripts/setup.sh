# Shared by demo.sh and test.sh: installs what is missing and builds. Meant to be sourced.

VANTREL_REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

vantrel_install_packages() {
    local wanted missing=()
    wanted=$(grep -v '^[[:space:]]*#' "$VANTREL_REPO/scripts/debian-packages.txt" | awk 'NF {print $1}')
    for package in $wanted; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
    done
    if [ ${#missing[@]} -eq 0 ]; then
        return 0
    fi
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        sudo="sudo"
    fi
    echo "Installing: ${missing[*]}"
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
}

# vantrel_build BUILD_DIR [cmake options...] -- [ninja targets...]
vantrel_build() {
    local dir="$1"
    shift
    local options=() targets=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do
        options+=("$1")
        shift
    done
    [ "${1:-}" = "--" ] && shift
    targets=("$@")
    cmake -S "$VANTREL_REPO" -B "$dir" -G Ninja "${options[@]}"
    ninja -C "$dir" ${NINJA_JOBS:+-j "$NINJA_JOBS"} "${targets[@]}"
}
