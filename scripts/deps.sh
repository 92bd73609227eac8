#!/usr/bin/env bash
# Installs the Debian packages the build needs, when they are missing and we run as root.
# Sourced by the other scripts; does nothing when everything is present.
set -euo pipefail

quillmere_packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev
                    libbenchmark-dev libsndfile1-dev nettle-dev nlohmann-json3-dev)

quillmere_missing=()
for pkg in "${quillmere_packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
        quillmere_missing+=("$pkg")
    fi
done

if [ ${#quillmere_missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing missing packages: ${quillmere_missing[*]}" >&2
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq
        apt-get install -y -qq --no-install-recommends "${quillmere_missing[@]}" >/dev/null
    else
        echo "Missing Debian packages: ${quillmere_missing[*]}" >&2
        echo "Install them with: sudo apt-get install ${quillmere_missing[*]}" >&2
        exit 1
    fi
fi
