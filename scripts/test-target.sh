#!/usr/bin/env bash
# Cross-builds the engine and plug-in suites for another target from scratch and runs them
# under that target's emulator (qemu-user for aarch64, wine for Windows).
# Usage: scripts/test-target.sh aarch64|windows-x64|windows-i686 [extra cmake arguments...]
#   QUILLMERE_BUILD_DIR  build folder (default: build/<target>)
# The packages come from scripts/deps-cross.sh.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/deps-cross.sh"

target="${1:?usage: scripts/test-target.sh aarch64|windows-x64|windows-i686}"
shift
case "$target" in
    aarch64) toolchain=aarch64-linux-gnu.cmake ;;
    windows-x64) toolchain=mingw-w64-x86_64.cmake ;;
    windows-i686) toolchain=mingw-w64-i686.cmake ;;
    *) echo "unknown target: $target" >&2; exit 2 ;;
esac

build="${QUILLMERE_BUILD_DIR:-$root/build/$target}"
jobs="$(nproc)"
retry=()
rm -rf "$build"
mkdir -p "$build"
if [[ "$target" == windows-* ]]; then
    # A wine prefix of its own inside the build folder, created once before the tests run in
    # parallel; no wine messages in the test output.
    export WINEPREFIX="$build/wine" WINEDEBUG=-all
    wineboot --init >/dev/null 2>&1
    # wine now and then fails to start or end a test program under parallel load (wine32:
    # "wine client error: recvmsg"; wine64: "ShellExecuteEx failed: Internal error", seen in
    # tests that run no code of ours); such a test runs once more. Our tests are
    # deterministic, so a real failure fails both runs.
    retry=(--repeat until-pass:2)
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain" \
    -DQUILLMERE_CLI=OFF -DQUILLMERE_BENCHMARKS=OFF "$@" >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs" "${retry[@]}"
