#!/usr/bin/env bash
# The engine benchmark built twice from this tree's benchmark source, once against this
# tree's engine and once against the engine of a base revision (taken with git archive into
# a temporary folder), run in alternation and printed side by side with the speed-up.
#
# Usage: bench/compare_engine.sh [BASE] [ROUNDS] [-- extra benchmark arguments]
#   BASE    revision to compare with (default: bf7ac47, the last one before the chunked
#           block routines)
#   ROUNDS  runs of each binary, alternating (default 3); the table gives the best run and
#           the range over the rounds, since other work on the machine slows single runs
#   JOBS    build parallelism (default 6)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
base="${1:-bf7ac47}"
rounds="${2:-3}"
shift $(($# < 2 ? $# : 2))
[[ "${1:-}" == "--" ]] && shift

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/base"
git -C "$root" archive "$base" engine | tar -x -C "$work/base"

cmake -S "$root" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMERE_TESTS=OFF \
    -DQUILLMERE_PLUGIN=OFF -DQUILLMERE_CLI=OFF \
    -DQUILLMERE_BASE_ENGINE_DIR="$work/base/engine" >/dev/null
cmake --build "$work/build" -j "${JOBS:-6}" --target engine_benchmark engine_benchmark_base \
    >/dev/null

for ((r = 1; r <= rounds; r++)); do
    for which in base new; do
        binary="$work/build/bench/engine_benchmark"
        [[ $which == base ]] && binary+="_base"
        "$binary" --benchmark_format=csv "$@" 2>/dev/null |
            awk -v which="$which" -F, '/^"BM_/ { print which "," $0 }' >>"$work/results.csv"
    done
done

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "base: $(git -C "$root" rev-parse --short "$base"), new: this tree; $rounds rounds each"
# CSV columns after the tag: name, iterations, real_time, cpu_time, time_unit,
# bytes_per_second, items_per_second, label, error_occurred, error_message, ns_per_frame,
# realtime_x.
awk -F, '
{
    name = $2; gsub(/"/, "", name); ns = $12 + 0; key = $1 SUBSEP name
    if (!(name in seen)) { seen[name] = 1; order[++count] = name }
    if (!(key in best) || ns < best[key]) best[key] = ns
    if (!(key in worst) || ns > worst[key]) worst[key] = ns
}
END {
    printf "%-52s %17s %17s %14s %13s %10s\n", "benchmark", "base ns/frame", "new ns/frame",
           "speed-up", "new frames/s", "new RT x"
    for (i = 1; i <= count; i++) {
        n = order[i]; b = "base" SUBSEP n; w = "new" SUBSEP n
        split(n, parts, "/"); rate = substr(parts[2], 6) + 0
        printf "%-52s %7.1f - %7.1f %7.1f - %7.1f %5.2f (%4.2f-%4.2f) %12.3gM %10.0f\n", n,
               best[b], worst[b], best[w], worst[w], best[b] / best[w], best[b] / worst[w],
               worst[b] / best[w], 1e3 / best[w], 1e9 / best[w] / rate
    }
}' "$work/results.csv"
