# Shared by nelvora.sh and test.sh: install what is missing, configure and build.
# shellcheck shell=bash

NELVORA_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

nelvora_install_packages() {
    local wanted=() missing=() pkg
    mapfile -t wanted < <(grep -v -e '^#' -e '^[[:space:]]*$' "$NELVORA_ROOT/packages.txt")
    for pkg in "${wanted[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing missing packages: ${missing[*]}"
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "Need root or sudo to install: ${missing[*]}" >&2; return 1; }
        sudo=(sudo)
    fi
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq || return 1
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" || return 1
}

# nelvora_build BUILD_DIR [extra cmake args...]
nelvora_build() {
    local dir="$1"; shift
    cmake -S "$NELVORA_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" "$@" || return 1
    cmake --build "$dir" --parallel "${NELVORA_JOBS:-$(nproc)}"
}
