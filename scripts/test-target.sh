#!/usr/bin/env bash
# Cross-builds the engine and plug-in suites for another target from scratch and runs them
# under that target's emulator (qemu-user for aarch64, wine for Windows).
# Usage: scripts/test-target.sh aarch64|windows-x64|windows-i686 [extra cmake arguments...]
#   QUILLMERE_BUILD_DIR  build folder (default: build/<target>)
#   QUILLMERE_WERROR     ON: compiler warnings are errors (the default when CI=true)
#   QUILLMERE_JOBS       parallel build and test jobs (default: the number of processors)
# The target's configuration is the preset of that name in CMakePresets.json; the packages
# come from scripts/deps-cross.sh.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/deps-cross.sh"

target="${1:?usage: scripts/test-target.sh aarch64|windows-x64|windows-i686}"
shift
case "$target" in
    aarch64 | windows-x64 | windows-i686) ;;
    *) echo "unknown target: $target" >&2; exit 2 ;;
esac

build="${QUILLMERE_BUILD_DIR:-$root/build/$target}"
werror="${QUILLMERE_WERROR:-$([ "${CI:-}" = true ] && echo ON || echo OFF)}"
jobs="${QUILLMERE_JOBS:-$(nproc)}"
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
cmake -S "$root" --preset "$target" -B "$build" -DQUILLMERE_WERROR="$werror" "$@" >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs" "${retry[@]}"
