#!/usr/bin/env bash
# Builds everything from scratch in build/test and runs the whole test suite.
# Usage: scripts/test.sh [extra cmake arguments...]
#   QUILLMERE_BUILD_DIR  build folder (default: build/test)
#   QUILLMERE_PRESET     the configure and test preset of CMakePresets.json (default: release;
#                        asan and tsan are the sanitizer builds .ci/run runs)
#   QUILLMERE_WERROR     ON: compiler warnings are errors (the default when CI=true)
#   QUILLMERE_JOBS       parallel build and test jobs (default: the number of processors)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/deps.sh"
# The LV2 headers, lilv, lv2apply and the Turtle validator, so the LV2 edition is built and
# tested too.
quillmere_ensure_packages lv2-dev liblilv-dev lilv-utils sordi
# Headless chromium, in which the HTML reports are opened and checked.
quillmere_ensure_packages chromium
# sox, flac and ffmpeg, which the pipe tests chain the renderer with; with ecasound and
# Python 3, the documentation's commands use them too.
quillmere_ensure_packages sox flac ffmpeg ecasound python3
# The batch engines (Slurm, GNU parallel) for the archive tests; skipped where missing.
source "$root/scripts/deps-batch.sh"

build="${QUILLMERE_BUILD_DIR:-$root/build/test}"
preset="${QUILLMERE_PRESET:-release}"
werror="${QUILLMERE_WERROR:-$([ "${CI:-}" = true ] && echo ON || echo OFF)}"
jobs="${QUILLMERE_JOBS:-$(nproc)}"
rm -rf "$build"
# The whole suite: the renderer and the LV2 edition are asked for (their packages are
# installed above), so that a missing one fails here instead of leaving its tests out.
cmake -S "$root" --preset "$preset" -B "$build" -DQUILLMERE_CLI=ON -DQUILLMERE_LV2=ON \
    -DQUILLMERE_WERROR="$werror" "$@" >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs"
