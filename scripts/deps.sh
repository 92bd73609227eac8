#!/usr/bin/env bash
# Installs the Debian packages the build needs, when they are missing and we run as root.
# Sourced by the other scripts; does nothing when everything is present.
set -euo pipefail

# Installs those of the named packages that are missing (as root), or names them and stops.
quillmere_ensure_packages() {
    local missing=() pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing Debian packages: ${missing[*]}" >&2
        echo "Install them with: sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing missing packages: ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    # Packages of another architecture (name:arch) need that architecture enabled first.
    for pkg in "${missing[@]}"; do
        if [[ "$pkg" == *:* ]] && ! dpkg --print-foreign-architectures | grep -qx "${pkg##*:}"; then
            dpkg --add-architecture "${pkg##*:}"
        fi
    done
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

quillmere_ensure_packages cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev \
                          libbenchmark-dev libsndfile1-dev libflac-dev groff-base nettle-dev \
                          nlohmann-json3-dev clang-format
