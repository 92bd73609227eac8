// Test signals shared by the tests and the benchmarks: one fixed-seed noise source and one
// generator of programme material. Both depend only on integer arithmetic and libm's sin, so
// the same seed gives the same samples in every program that includes this.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillmere::testing {

// 32-bit xorshift (shifts 13, 17, 5). A seed of 0 would stay 0, so it is replaced by 1.
class Xorshift {
  public:
    explicit Xorshift(uint32_t seed) : state_(seed == 0 ? 1u : seed) {}

    uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    // Uniform in [0, 1).
    double uniform() { return static_cast<double>(next()) / 4294967296.0; }
    // Uniform in [-1, 1).
    double bipolar() { return uniform() * 2.0 - 1.0; }
    // True once in `period` calls on average.
    bool chance(uint32_t period) { return next() % period == 0; }

  private:
    uint32_t state_;
};

struct Stereo {
    std::vector<double> left, right;
    std::size_t size() const { return left.size(); }
};

// Programme material: a few partials at `level` (about -10 dBFS by default), uniform noise of
// +-0.035 and sparse clicks of either sign, about one in `clickPeriod` samples per channel,
// the two channels different. Loud enough at the default level to drive every stage.
inline Stereo programme(std::size_t frames, uint32_t seed, double level = 0.3,
                        uint32_t clickPeriod = 400) {
    Xorshift gen(seed);
    constexpr double noise = 0.035;
    Stereo s{std::vector<double>(frames), std::vector<double>(frames)};
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i);
        const double tone = std::sin(t * 0.031) * 0.6 + std::sin(t * 0.0071 + 1.0) * 0.4;
        s.left[i] = level * tone + noise * gen.bipolar();
        s.right[i] = level * std::sin(t * 0.029 + 0.5) + noise * gen.bipolar();
        if (gen.chance(clickPeriod)) s.left[i] += gen.chance(2) ? 0.9 : -0.7;
        if (gen.chance(clickPeriod)) s.right[i] += gen.chance(2) ? 0.8 : -0.6;
    }
    return s;
}

}  // namespace quillmere::testing
