#!/usr/bin/env bash
# The main job: builds the renderer, generates the bundled example recording (eight seconds
# of music with clicks and crackle, made deterministically by examples/), repairs it and
# prints the summary.
# Usage: scripts/demo.sh
#   QUILLMERE_BUILD_DIR  build folder (default: build/demo)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/deps.sh"

cd "$root"
build="${QUILLMERE_BUILD_DIR:-build/demo}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQUILLMERE_TESTS=OFF -DQUILLMERE_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --target quillmere quillmere-example -j "$(nproc)" >/dev/null

input="$build/example-clicks.wav"
output="$build/example-clicks-repaired.wav"
# -f, --force: the example, the repaired file and the report are the demo's own files, so a
# second run replaces them.
"$build/examples/quillmere-example" -f "$input"
"$build/cli/quillmere" --force --report "$build/example-clicks-regions.csv" "$input" "$output"
echo "Repaired recording: $output"
echo "Repaired regions:   $build/example-clicks-regions.csv"
