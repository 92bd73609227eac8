// The per-sample stages of the block routines, one small function each. Internal to the
// engine: the block routines and the engine's own tests include it, nothing else.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/processing_engine.hpp"

// The filter cascades run as SSE2 pairs where the target has SSE2, unless
// QUILLMERE_PLAIN_CASCADES asks for the plain path (the tests build both and compare).
#if defined(__SSE2__) && !defined(QUILLMERE_PLAIN_CASCADES)
#define QUILLMERE_PAIRED_CASCADES 1
#include <emmintrin.h>
#endif

namespace quillmere::stages {

// Input magnitudes below this (about -459 dBFS, far below any recorded noise) count as
// digital silence and are replaced by the channel's noise value.
constexpr double kSilenceFloor = 1.18e-23;
// Larger 64-bit inputs would overflow the envelope's product; they are treated as invalid.
constexpr double kInputCeiling = 1e150;
// Scales a 32-bit noise state to the faint positive value that stands in for silence: at
// most 5.1e-8 (-146 dBFS).
constexpr double kNoiseScale = 1.18e-17;
// The float dither: the noise state, centred on 2^31 - 1, times 5.5e-36 and 2^(e + 62) for a
// value in the binade of exponent e; about +-0.9 of the last bit of a float there.
constexpr double kDitherScale = 5.5e-36;
constexpr double kDitherCentre = 2147483647.0;
// 0.618, the golden section to three digits: the slope of the filter, envelope and threshold
// curves over their parameters, and the share of one channel's detection the other receives.
constexpr double kGoldenSection = 0.618;
constexpr double kCoupling = kGoldenSection;
// The surface weight's sine argument stops at pi (to 15 digits), half a period, where the
// weight is back at nearly zero: steep slopes are left alone.
constexpr double kSineCap = 3.14159265358979;
constexpr int kSections = kCascadeSections;

// fmin and fmax as the C library defines them (a NaN argument yields the other argument; of
// two NaNs, the second), inlined: as library calls they cost more than the rest of the
// detector. A NaN x already yields y through the comparison, so only y is tested first; where
// y is a constant that test folds away, leaving one min or max instruction. They could differ
// from the library only in the sign of a zero chosen between +0 and -0, which never meet in
// the block routines (every compared zero there is +0).
inline double minOf(double x, double y) noexcept {
    if (std::isnan(y)) return std::isnan(x) ? y : x;
    return x < y ? x : y;
}

inline double maxOf(double x, double y) noexcept {
    if (std::isnan(y)) return std::isnan(x) ? y : x;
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

// The left and the right filter cascade, their states held in locals (registers, where the
// target has enough) while it runs. With SSE2 both channels run as one pair of doubles: each
// lane does exactly the scalar cascade's operations, so the bits are the same.
class FilterCascades {
  public:
    FilterCascades(const double* aL, const double* bL, const double* aR,
                   const double* bR) noexcept {
        for (int k = 0; k < kSections; ++k) {
#ifdef QUILLMERE_PAIRED_CASCADES
            a_[k] = _mm_set_pd(aR[k], aL[k]);
            b_[k] = _mm_set_pd(bR[k], bL[k]);
#else
            aL_[k] = aL[k], bL_[k] = bL[k], aR_[k] = aR[k], bR_[k] = bR[k];
#endif
        }
    }

    void store(double* aL, double* bL, double* aR, double* bR) const noexcept {
        for (int k = 0; k < kSections; ++k) {
#ifdef QUILLMERE_PAIRED_CASCADES
            _mm_storel_pd(&aL[k], a_[k]);
            _mm_storeh_pd(&aR[k], a_[k]);
            _mm_storel_pd(&bL[k], b_[k]);
            _mm_storeh_pd(&bR[k], b_[k]);
#else
            aL[k] = aL_[k], bL[k] = bL_[k], aR[k] = aR_[k], bR[k] = bR_[k];
#endif
        }
    }

    // One frame through both cascades: the left output to yL, the right to yR.
    void run(double xL, double xR, double f, double g, double& yL, double& yR) noexcept {
#ifdef QUILLMERE_PAIRED_CASCADES
        const __m128d vf = _mm_set1_pd(f);
        const __m128d vg = _mm_set1_pd(g);
        __m128d x = _mm_set_pd(xR, xL);
        for (int k = 0; k < kSections; ++k) x = section(x, a_[k], b_[k], vf, vg);
        _mm_storel_pd(&yL, x);
        _mm_storeh_pd(&yR, x);
#else
        yL = runFilterCascade(xL, aL_, bL_, f, g);
        yR = runFilterCascade(xR, aR_, bR_, f, g);
#endif
    }

    // Frames 0 ... n - 1 through both cascades. Paired, the sections run skewed: while
    // section k takes frame i, section k + 1 takes frame i - 1, so the six updates of one
    // step do not wait for each other and overlap in the processor. Every section still
    // takes its frames in order with the same operations, so the bits are those of run().
    void runChunk(const double* xL, const double* xR, int n, double f, double g, double* yL,
                  double* yR) noexcept {
#ifdef QUILLMERE_PAIRED_CASCADES
        const __m128d vf = _mm_set1_pd(f);
        const __m128d vg = _mm_set1_pd(g);
        __m128d a[kSections], b[kSections], carry[kSections];
        for (int k = 0; k < kSections; ++k) {
            a[k] = a_[k];
            b[k] = b_[k];
            carry[k] = _mm_setzero_pd();
        }
        for (int t = 0; t < n + kSections - 1; ++t) {
            // The highest section first: each takes what the one below gave a step earlier.
            // Apart from the first and last steps of the chunk, all six have a frame.
            if (t >= kSections - 1 && t < n) {
                for (int k = kSections - 1; k > 0; --k) {
                    carry[k] = section(carry[k - 1], a[k], b[k], vf, vg);
                }
                carry[0] = section(_mm_set_pd(xR[t], xL[t]), a[0], b[0], vf, vg);
            } else {
                for (int k = kSections - 1; k >= 0; --k) {
                    const int i = t - k;
                    if (i < 0 || i >= n) continue;
                    const __m128d x = k == 0 ? _mm_set_pd(xR[i], xL[i]) : carry[k - 1];
                    carry[k] = section(x, a[k], b[k], vf, vg);
                }
            }
            const int done = t - (kSections - 1);
            if (done >= 0) {
                _mm_storel_pd(&yL[done], carry[kSections - 1]);
                _mm_storeh_pd(&yR[done], carry[kSections - 1]);
            }
        }
        for (int k = 0; k < kSections; ++k) {
            a_[k] = a[k];
            b_[k] = b[k];
        }
#else
        for (int i = 0; i < n; ++i) run(xL[i], xR[i], f, g, yL[i], yR[i]);
#endif
    }

  private:
#ifdef QUILLMERE_PAIRED_CASCADES
    // One section on both channels: each lane does exactly runFilterCascade's operations.
    static __m128d section(__m128d x, __m128d& a, __m128d& b, __m128d f, __m128d g) noexcept {
        const __m128d newB = _mm_add_pd(_mm_mul_pd(_mm_sub_pd(x, a), f), _mm_mul_pd(g, b));
        const __m128d u = _mm_add_pd(_mm_mul_pd(newB, f), a);
        const __m128d ug = _mm_mul_pd(u, g);
        const __m128d y = _mm_add_pd(_mm_mul_pd(x, f), ug);
        a = _mm_add_pd(_mm_mul_pd(y, f), ug);
        b = newB;
        return y;
    }

    __m128d a_[kSections];  // left in the low lane, right in the high lane
    __m128d b_[kSections];
#else
    double aL_[kSections], bL_[kSections], aR_[kSections], bR_[kSections];
#endif
};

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

// The argument of the surface weight's sine: the slope between the centre and lead taps,
// relative to the level s, capped just below pi.
inline double surfaceArgument(double center, double lead, double s, double amount) noexcept {
    return minOf(std::fabs(center - lead) / s * amount, kSineCap);
}

inline double surfaceWeight(double argument) noexcept {
    return std::sin(argument) * 0.5;
}

inline double surfaceBlend(double s, double amount) noexcept {
    return maxOf(amount - s * amount * 4.0, 0.0);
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
