// The worst block of Quillmere Interpolate, the real-time effect: the quality bench's music
// under dense crackle (200 micro-clicks a second, fixed seed), stereo, through the effect's
// 32-bit block routine in host blocks of 64, 256 and 1024 frames, at 44.1, 48 and 96 kHz on
// one core. The figure that matters to a host is the slowest block against the block's
// duration: a block that takes longer than it lasts is a dropout, whatever the average. The
// solves refused and the frames handed out unrepaired show whether the work was done in
// full (both 0: the output is the renderer's). A block's cost is the thread's processor time
// in it (what the effect takes, not the time the system gives to others meanwhile); the wall
// time's worst, which such preemption inflates, is shown beside it.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "bench/quality/damaged_material.hpp"
#include "bench/quality/recorded_damage.hpp"
#include "interpolate_effect/interpolate_effect.hpp"

namespace {

using namespace quillmere;

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void BM_InterpolateEffectWorstBlock(benchmark::State& state) {
    const int rate = static_cast<int>(state.range(0));
    const int kBlock = static_cast<int>(state.range(1));
    quality::Material m = quality::makeMaterial({quality::Programme::kMusic, rate, 6.0, 1});
    quality::damage(m, quality::Damage::kDense, 7);
    const int64_t frames = m.frames();
    std::vector<float> in[2], out[2];
    for (int ch = 0; ch < 2; ++ch) {
        in[ch].assign(m.damaged[ch].begin(), m.damaged[ch].end());
        out[ch].assign(frames, 0.0f);
    }
    double worst = 0.0, worstWall = 0.0, total = 0.0;
    int64_t blocks = 0, refusals = 0, underruns = 0, overruns = 0;
    for (auto _ : state) {
        interpolate::InterpolateEffect effect;
        effect.prepare(rate, 2);
        for (int64_t at = 0; at + kBlock <= frames; at += kBlock) {
            const float* i[2] = {in[0].data() + at, in[1].data() + at};
            float* o[2] = {out[0].data() + at, out[1].data() + at};
            const auto start = std::chrono::steady_clock::now();
            const double startCpu = threadSeconds();
            effect.process(i, o, kBlock);
            const double took = threadSeconds() - startCpu;
            const double wall =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            worst = std::max(worst, took);
            worstWall = std::max(worstWall, wall);
            total += took;
            ++blocks;
        }
        refusals = effect.refusals();
        underruns = effect.underruns();
        overruns = effect.overruns();
        benchmark::DoNotOptimize(out[0].data());
    }
    const double duration = static_cast<double>(kBlock) / rate;
    state.counters["block_ms"] = duration * 1e3;
    state.counters["worst_block_ms"] = worst * 1e3;
    state.counters["mean_block_ms"] = total / static_cast<double>(blocks) * 1e3;
    state.counters["worst_share"] = worst / duration;  // below 1: in time
    state.counters["worst_wall_ms"] = worstWall * 1e3;
    state.counters["refused"] = static_cast<double>(refusals);
    state.counters["unrepaired"] = static_cast<double>(underruns);
    state.counters["overruns"] = static_cast<double>(overruns);  // blocks past their budget
}
BENCHMARK(BM_InterpolateEffectWorstBlock)
    ->ArgsProduct({{44100, 48000, 96000}, {64, 256, 1024}})
    ->ArgNames({"rate", "block"})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
