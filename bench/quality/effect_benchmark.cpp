// The worst block of Quillmere Interpolate, the real-time effect, per rate and block length
// (worst_block.hpp says what is measured and how). effect_worst_block prints the same figures
// without Google Benchmark, for the Windows editions under wine.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "bench/quality/worst_block.hpp"

namespace {

void BM_InterpolateEffectWorstBlock(benchmark::State& state) {
    const int rate = static_cast<int>(state.range(0));
    const int block = static_cast<int>(state.range(1));
    quillmere::quality::WorstBlock worst;
    for (auto _ : state) {
        const auto w = quillmere::quality::measureWorstBlock(rate, block, 1);
        worst.blockMs = w.blockMs;
        worst.worstMs = std::max(worst.worstMs, w.worstMs);
        worst.meanMs += w.meanMs / static_cast<double>(state.max_iterations);
        worst.worstWallMs = std::max(worst.worstWallMs, w.worstWallMs);
        worst.refused = w.refused;
        worst.unrepaired = w.unrepaired;
        worst.overruns = w.overruns;
    }
    state.counters["block_ms"] = worst.blockMs;
    state.counters["worst_block_ms"] = worst.worstMs;
    state.counters["mean_block_ms"] = worst.meanMs;
    state.counters["worst_share"] = worst.worstMs / worst.blockMs;  // below 1: in time
    state.counters["worst_wall_ms"] = worst.worstWallMs;
    state.counters["refused"] = static_cast<double>(worst.refused);
    state.counters["unrepaired"] = static_cast<double>(worst.unrepaired);
    state.counters["overruns"] = static_cast<double>(worst.overruns);  // blocks past their budget
}
BENCHMARK(BM_InterpolateEffectWorstBlock)
    ->ArgsProduct({{44100, 48000, 96000}, {64, 256, 1024}})
    ->ArgNames({"rate", "block"})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
