// Test material for the interpolating effect: a programme of partials with dense crackle
// (a click every 3 to 12 ms, one to three samples long, of random sign and size),
// and a helper that runs an effect over planar channels in a given split of blocks.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "interpolate_effect/interpolate_effect.hpp"
#include "tests/support/signals.hpp"

namespace quillmere::testing {

using Planar = std::vector<std::vector<double>>;

inline Planar crackle(int64_t frames, double rate, int channels, uint32_t seed) {
    Xorshift random(seed);
    Planar x(channels, std::vector<double>(frames));
    for (int ch = 0; ch < channels; ++ch) {
        for (int64_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / rate;
            x[ch][i] = 0.3 * std::sin(2 * std::numbers::pi * (440.0 + 110.0 * ch) * t) +
                       0.1 * std::sin(2 * std::numbers::pi * 1250.0 * t + 1.0) +
                       1e-4 * random.bipolar();
        }
        const double spacing = rate / 44100.0;
        for (int64_t at = 200; at + 3 < frames;
             at += static_cast<int64_t>(spacing * (150 + random.next() % 400))) {
            const int width = 1 + static_cast<int>(random.next() % 3);
            const double size = 0.2 + 0.6 * random.uniform();
            const double sign = random.chance(2) ? 1.0 : -1.0;
            for (int k = 0; k < width; ++k) x[ch][at + k] += sign * size / (k + 1);
        }
    }
    return x;
}

// Block lengths summing to `frames`: all of `fixed` frames when it is positive, else random
// lengths of 1 ... -fixed.
inline std::vector<int> blockPlan(int64_t frames, int fixed, uint32_t seed) {
    std::vector<int> plan;
    Xorshift random(seed);
    for (int64_t left = frames; left > 0;) {
        int n =
            fixed > 0 ? fixed : 1 + static_cast<int>(random.next() % static_cast<uint32_t>(-fixed));
        n = static_cast<int>(std::min<int64_t>(n, left));
        plan.push_back(n);
        left -= n;
    }
    return plan;
}

// Runs the effect over the input in the plan's blocks, at the precision of T; calls
// `between(position)` before each block.
template <typename T, typename Between>
Planar runEffect(interpolate::InterpolateEffect& effect, const Planar& in,
                 const std::vector<int>& plan, Between between) {
    const int channels = static_cast<int>(in.size());
    std::vector<std::vector<T>> io(channels);
    for (int ch = 0; ch < channels; ++ch) io[ch].assign(in[ch].begin(), in[ch].end());
    int64_t at = 0;
    for (const int n : plan) {
        between(at);
        T* ptrs[2] = {io[0].data() + at, io[channels - 1].data() + at};
        effect.process(ptrs, ptrs, n);  // in place, as hosts may
        at += n;
    }
    Planar out(channels);
    for (int ch = 0; ch < channels; ++ch) out[ch].assign(io[ch].begin(), io[ch].end());
    return out;
}

}  // namespace quillmere::testing
