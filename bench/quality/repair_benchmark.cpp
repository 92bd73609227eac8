// Speed of both repair methods on the same 44.1 kHz stereo programme (the quality bench's
// damaged music, fixed seed), in 512-frame blocks on one core: the plug-in engine's 64-bit
// routine with the removed component (what the renderer runs), and the interpolating
// repair, also on the clean original, where it only detects.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include "bench/quality/damaged_material.hpp"
#include "interpolation/repairer.hpp"
#include "render/engine_factory.hpp"

namespace {

using namespace quillmere;

constexpr int kBlock = 512;
constexpr int kRate = 44100;

const quality::Material& material() {
    static const quality::Material m =
        quality::makeMaterial({quality::Programme::kMusic, kRate, 8.0, 1});
    return m;
}

void report(benchmark::State& state, double seconds, int64_t frames) {
    state.SetItemsProcessed(frames);  // frames per second
    state.counters["ns_per_frame"] = seconds * 1e9 / static_cast<double>(frames);
    state.counters["realtime_x"] = static_cast<double>(frames) / kRate / seconds;
}

void BM_PluginMethod(benchmark::State& state) {
    const auto& m = material();
    auto engine = render::makeFreshEngine(kParamDefaults);
    double outL[kBlock], outR[kBlock], remL[kBlock], remR[kBlock];
    int64_t at = 0, frames = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const double* in[2] = {m.damaged[0].data() + at, m.damaged[1].data() + at};
        double* out[2] = {outL, outR};
        double* removed[2] = {remL, remR};
        engine->processDoubleWithRemoved(in, out, removed, kBlock, static_cast<float>(kRate));
        benchmark::DoNotOptimize(outL);
        benchmark::ClobberMemory();
        frames += kBlock;
        at = at + 2 * kBlock > m.frames() ? 0 : at + kBlock;
    }
    report(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
           frames);
}

// Whole passes over the programme: the repairer is made once per pass, as per file.
void runInterpolation(benchmark::State& state, const std::vector<double> (&signal)[2]) {
    const int64_t length = static_cast<int64_t>(signal[0].size());
    double outL[kBlock], outR[kBlock];
    int64_t frames = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        interpolation::Repairer repairer({}, kRate, 2, kBlock);
        auto drain = [&] {
            double* out[2] = {outL, outR};
            while (repairer.pull(out, kBlock) > 0) benchmark::DoNotOptimize(outL);
        };
        for (int64_t at = 0; at < length; at += kBlock) {
            const double* in[2] = {signal[0].data() + at, signal[1].data() + at};
            repairer.push(in, static_cast<int>(std::min<int64_t>(kBlock, length - at)));
            drain();
        }
        repairer.finish();
        drain();
        frames += length;
    }
    report(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
           frames);
}

void BM_InterpolationMethod(benchmark::State& state) {
    runInterpolation(state, material().damaged);
}

void BM_InterpolationMethodOnCleanAudio(benchmark::State& state) {
    runInterpolation(state, material().clean);
}

}  // namespace

BENCHMARK(BM_PluginMethod);
BENCHMARK(BM_InterpolationMethod)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InterpolationMethodOnCleanAudio)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
