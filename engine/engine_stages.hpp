// The per-sample stages of the block routines, one small function each. Internal to the
// engine: the block routines and the engine's own tests include it, nothing else.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace quillmere::stages {

constexpr double kSilenceFloor = 1.18e-23;
// Larger 64-bit inputs would overflow the envelope's product; they are treated as invalid.
constexpr double kInputCeiling = 1e150;
constexpr double kNoiseScale = 1.18e-17;
constexpr double kDitherScale = 5.5e-36;
constexpr double kDitherCentre = 2147483647.0;
constexpr double kCoupling = 0.618;
constexpr double kSineCap = 3.14159265358979;
constexpr int kSections = 6;

// fmin and fmax as the C library defines them (a NaN argument yields the other argument),
// inlined: as library calls they cost more than the rest of the detector. They could differ
// from the library only in the sign of a zero chosen between +0 and -0, which never meet in
// the block routines (every compared zero there is +0).
inline double minOf(double x, double y) noexcept {
    if (std::isnan(x)) return y;
    if (std::isnan(y)) return x;
    return x < y ? x : y;
}

inline double maxOf(double x, double y) noexcept {
    if (std::isnan(x)) return y;
    if (std::isnan(y)) return x;
    return x > y ? x : y;
}

inline uint32_t nextNoiseState(uint32_t s) noexcept {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

// Near-silent, non-finite and absurdly large samples are replaced by the channel's faint
// positive noise value; everything else passes unchanged.
inline double conditionInput(double x, uint32_t seed) noexcept {
    const double magnitude = std::fabs(x);
    if (magnitude >= kSilenceFloor && magnitude <= kInputCeiling) return x;
    return static_cast<double>(seed) * kNoiseScale;
}

// Six identical second-order low-pass sections in series.
inline double runFilterCascade(double x, double* a, double* b, double f, double g) noexcept {
    for (int k = 0; k < kSections; ++k) {
        const double newB = (x - a[k]) * f + g * b[k];
        const double u = newB * f + a[k];
        const double ug = u * g;
        const double y = x * f + ug;
        a[k] = y * f + ug;
        b[k] = newB;
        x = y;
    }
    return x;
}

// The product of the two channels, smoothed by six first-order sections.
inline double runEnvelopeCascade(double left, double right, double* state, double e,
                                 double h) noexcept {
    double v = std::fabs(left * right * 64.0);
    for (int k = 0; k < kSections; ++k) {
        const double eh = state[k] * h;
        v = std::fabs(v * e + eh);
        state[k] = v * e + eh;
    }
    return v;
}

// A tap at offset d from the write position p, wrapping at most once around 0 ... W.
inline int tapPosition(int p, int d, int w) noexcept {
    return p + d <= w ? p + d : p + d - (w + 1);
}

inline double cube(double x) noexcept {
    // pow(0, 3) is exactly 0; skipping the call for the common no-excess case saves time.
    return x == 0.0 ? 0.0 : std::pow(x, 3.0);
}

inline double detector(double far, double thresholdLevel, double envelopePeak) noexcept {
    return cube(maxOf((std::fabs(far) - thresholdLevel) - envelopePeak, 0.0) * 16.0);
}

inline double surfaceWeight(double center, double lead, double s, double amount) noexcept {
    return std::sin(minOf(std::fabs(center - lead) / s * amount, kSineCap)) * 0.5;
}

inline double surfaceSmooth(double out, double& memory, double weight, double blend) noexcept {
    const double m = memory;
    const double x = ((1.0 - weight) * out + m * weight) * (1.0 - blend) + m * blend;
    memory = (1.0 - blend) * x + m * blend;
    return x;
}

// 2^(e + 62), where e is the exponent of r as frexp gives it (r = m 2^e, 0.5 <= |m| < 1, and
// e = 0 for r = 0). r is 0 or a finite float widened to double, so as a double it is never
// subnormal: e + 1022 is its biased exponent, and the power's biased exponent is that plus 63.
inline double noiseScale(double r) noexcept {
    const uint64_t biased = (std::bit_cast<uint64_t>(r) >> 52) & 0x7FFu;
    const uint64_t scaleBiased = biased == 0 ? 62u + 1023u : biased + 63u;
    return std::bit_cast<double>(scaleBiased << 52);
}

// The 32-bit output stage: round, add noise scaled to the binade of the rounded value. The
// scaling by a power of two is exact (the scaled noise is always a normal double), so it
// equals ldexp's. A value beyond the float range stays an infinity of its sign; a value that
// rounds to the largest float is never pushed past it by the noise.
inline float ditherToFloat(double v, uint32_t& seed) noexcept {
    const float rounded = static_cast<float>(v);
    seed = nextNoiseState(seed);
    if (!std::isfinite(rounded)) return rounded;
    const double noise = ((static_cast<double>(seed) - kDitherCentre) * kDitherScale) *
                         noiseScale(static_cast<double>(rounded));
    const float stored = static_cast<float>(v + noise);
    if (std::isinf(stored)) return std::copysign(std::numeric_limits<float>::max(), stored);
    return stored;
}

}  // namespace quillmere::stages
