#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# in build/fuzz and runs each for a bounded time on a copy of its corpus in tests/fuzz/corpus
# (the tree's corpora stay as they are). Prints the executions of each target.
# Usage: scripts/fuzz.sh [SECONDS per target, default 25]
#   QUILLMERE_FUZZ_BUILD_DIR  build folder (default: build/fuzz)
#   QUILLMERE_FUZZ_SEED       libFuzzer's seed (default 1, so that CI repeats its runs; 0 picks
#                             one at random and lifts the cap on inputs)
#   QUILLMERE_WERROR          ON: compiler warnings are errors (the default when CI=true)
#   QUILLMERE_JOBS            parallel build jobs (default: the number of processors)
# The build is the fuzz preset of CMakePresets.json.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/deps.sh"
quillmere_ensure_packages clang libclang-rt-dev

seconds="${1:-25}"
seed="${QUILLMERE_FUZZ_SEED:-1}"
# With the fixed seed each target mutates its corpus in (nearly) the same order on every
# machine, and a run also stops after as many inputs as ran (and passed) here when the corpus
# last changed: a faster machine does not go past them, a slower one stops at the time part
# way through. QUILLMERE_FUZZ_SEED=0 picks a seed and drops the cap, for a search beyond.
declare -A most_inputs=([manifest]=600000 [record]=600000 [preset]=4500000 [time]=3500000
                        [chunks]=140000)
build="${QUILLMERE_FUZZ_BUILD_DIR:-$root/build/fuzz}"
targets=(manifest record preset time chunks)

werror="${QUILLMERE_WERROR:-$([ "${CI:-}" = true ] && echo ON || echo OFF)}"

cmake -S "$root" --preset fuzz -B "$build" -DQUILLMERE_WERROR="$werror" >/dev/null
cmake --build "$build" -j "${QUILLMERE_JOBS:-$(nproc)}" --target quillmere_fuzz_targets

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for target in "${targets[@]}"; do
    mkdir -p "$work/$target"
    cp "$root/tests/fuzz/corpus/$target/"* "$work/$target/"
    log="$build/fuzz_$target.log"
    # Inputs up to 8 KiB; a run of one input over 10 s or 2 GiB is a failure too.
    cap=-1
    if [ "$seed" != 0 ]; then cap="${most_inputs[$target]}"; fi
    if ! UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -runs="$cap" \
        -max_len=8192 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -seed="$seed" \
        -artifact_prefix="$build/fuzz_$target-" "$work/$target" >"$log" 2>&1; then
        tail -n 60 "$log"
        echo "fuzz_$target failed; the input is saved beside $log" >&2
        exit 1
    fi
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
    echo "fuzz_$target: $runs executions (at most $seconds s)"
done
