/*
 * Recomputes the block routines frame by frame, giving tests a second result to compare with. Each
 * frame conditions both inputs, runs the filter and envelope cascades, writes the rings and
 * advances the shared index before the delayed taps are read. The taps drive a detector whose hold
 * and fade decide how far the centre sample gives way to its filtered copy; mixing, surface
 * smoothing and float dither follow. The order matters, because later stages read state that
 * earlier ones have just changed.
 */
#include "reference_engine.hpp"

#include <cfloat>
#include <cmath>
#include <type_traits>

#include "engine_test_access.hpp"
#include "x87_precision.hpp"

namespace quillmere::testing {
namespace {

// Zero maps to zero and no other seed reaches it, as each shift-xor can be undone. step(1) gives
// 270369.
uint32_t step(uint32_t s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

double condition(double x, uint32_t seed) {
    const double m = std::fabs(x);
    // The negated test also catches NaN, which fails every comparison. The substitute is at most
    // about 5.1e-8, for the largest seed.
    if (m < 1.18e-23 || !(m <= 1e150)) return static_cast<double>(seed) * 1.18e-17;
    return x;
}

double filterCascade(double x, double* a, double* b, double f) {
    for (int k = 0; k < 6; ++k) {
        // b is updated from the old a, and a changes last. From zero state with f = 0.5 and x = 1,
        // the first stage gives b 0.5, u 0.25, y 0.625, a 0.4375.
        b[k] = (x - a[k]) * f + (1.0 - f) * b[k];
        const double u = b[k] * f + a[k];
        const double y = x * f + u * (1.0 - f);
        a[k] = y * f + u * (1.0 - f);
        x = y;
    }
    return x;
}

double envelopeCascade(double left, double right, double* state, double e) {
    double v = std::fabs(left * right * 64.0);
    for (int k = 0; k < 6; ++k) {
        const double old = state[k];
        // The output is smoothed once and the stored state twice: with e = 0.5, old = 0 and v = 1,
        // v becomes 0.5 and state[k] 0.25.
        v = std::fabs(v * e + old * (1.0 - e));
        state[k] = v * e + old * (1.0 - e);
    }
    return v;
}

int tap(int p, int d, int w) {
    // The ring has w + 1 slots: for w = 9, p = 7, d = 5 the sum 12 wraps to 2. It wraps once only,
    // so p + d must not exceed 2w + 1.
    return p + d <= w ? p + d : p + d - (w + 1);
}

double detect(double far, double threshold, double peak) {
    return std::pow(std::fmax((std::fabs(far) - threshold) - peak, 0.0) * 16.0, 3.0);
}

void raiseHold(double& hold, double detected, double limit) {
    if (detected > hold) hold = std::fmin(detected, limit);
}

float dither(double v, uint32_t& seed) {
    const double r = static_cast<float>(v);
    // The seed moves before the finite check, so its sequence does not depend on the audio.
    seed = step(seed);
    if (!std::isfinite(r)) return static_cast<float>(r);
    int e = 0;
    std::frexp(r, &e);
    // For e = 0 the noise stays within about 5.45e-8, just under the float spacing of 5.96e-8
    // between 0.5 and 1.
    const double noise = std::ldexp((static_cast<double>(seed) - 2147483647.0) * 5.5e-36, e + 62);
    const float stored = static_cast<float>(v + noise);
    // The noise must not carry a value that rounds to the largest float past it.
    if (std::isinf(stored)) return std::copysign(FLT_MAX, stored);
    return stored;
}

}  // namespace

template <typename Sample>
void referenceProcess(ProcessingEngine& engine, const Sample* const* inputs, Sample* const* outputs,
                      double* const* removed, int32_t sampleFrames, float sampleRate) {
    // The library's pow at the x87 precision the block routines set (32-bit x86).
    const X87PrecisionGuard precision;
    std::array<float, kParamCount> params{};
    for (int i = 0; i < kParamCount; ++i) params[i] = engine.getParameter(i);
    const BlockQuantities q = deriveBlockQuantities(params, sampleRate);
    EngineTestAccess::Carried c = EngineTestAccess::carried(engine);
    const int w = q.windowLength;
    const int far = static_cast<int>(q.farOffset);

    for (int32_t i = 0; i < sampleFrames; ++i) {
        const double inL = inputs[0][i];
        const double inR = inputs[1][i];
        const double xL = condition(inL, c.seedL);
        const double xR = condition(inR, c.seedR);
        const double yL = filterCascade(xL, c.cascadeAL, c.cascadeBL, q.filterCoeff);
        const double yR = filterCascade(xR, c.cascadeAR, c.cascadeBR, q.filterCoeff);
        const double envelopeNow = envelopeCascade(xL, xR, c.envelopeCascade, q.envelopeCoeff);

        const int p = c.historyIndex;
        c.dryL[p] = xL;
        c.dryR[p] = xR;
        c.filteredL[p] = yL;
        c.filteredR[p] = yR;
        c.envelope[p] = envelopeNow;
        c.historyIndex = p + 1;
        // A block with a shorter window can start with p beyond w. That frame is still written at
        // p, then the index returns to 0.
        if (c.historyIndex < 0 || c.historyIndex > w) c.historyIndex = 0;
        const int at = c.historyIndex;

        // The index has already advanced, so offset 0 is the oldest slot, w frames back once the
        // ring has filled, and offset d is w - d frames back.
        const double envelopeTap = c.envelope[tap(at, 0, w)];
        const int lead = tap(at, q.halfWindow + q.leadOffset, w);
        const int center = tap(at, q.halfWindow, w);
        const double leadL = c.dryL[lead], leadR = c.dryR[lead];
        const double centerL = c.dryL[center], centerR = c.dryR[center];
        const double peak = std::fmax(envelopeNow, envelopeTap);
        const double detectL = detect(c.dryL[tap(at, far, w)], q.thresholdLevel, peak);
        const double detectR = detect(c.dryR[tap(at, far, w)], q.thresholdLevel, peak);
        c.holdL = std::fmax(c.holdL - q.holdDecay, 0.0);
        c.holdR = std::fmax(c.holdR - q.holdDecay, 0.0);
        raiseHold(c.holdL, detectL, q.rateScale);
        raiseHold(c.holdR, detectR, q.rateScale);
        raiseHold(c.holdL, detectR * 0.618, q.rateScale);
        raiseHold(c.holdR, detectL * 0.618, q.rateScale);
        // The fade climbs by holdDecay until it meets the falling hold, then follows it down. With
        // a decay of 0.25 and a hold just raised to 1, successive fades are 0.25, 0.5, 0.5, 0.25.
        c.fadeL = std::fmin(c.fadeL + q.holdDecay, c.holdL);
        c.fadeR = std::fmin(c.fadeR + q.holdDecay, c.holdR);

        const double amountL = std::fmin(c.fadeL, 1.0), amountR = std::fmin(c.fadeR, 1.0);
        const double repairedL = (1.0 - amountL) * centerL + amountL * c.filteredL[center];
        const double repairedR = (1.0 - amountR) * centerR + amountR * c.filteredR[center];
        if (removed != nullptr) {
            removed[0][i] = centerL - repairedL;
            removed[1][i] = centerR - repairedR;
        }
        double outL = repairedL, outR = repairedR;
        if (q.wet < 1.0 && q.wet > 0.0) {
            outL = (1.0 - q.wet) * centerL + repairedL * q.wet;
            outR = (1.0 - q.wet) * centerR + repairedR * q.wet;
        }
        // At exactly zero the output is the removed component, not the dry signal; the surface
        // stage below is skipped as well.
        if (q.wet == 0.0) {
            outL = centerL - outL;
            outR = centerR - outR;
        }
        if (q.surfaceAmount > 0.0 && q.wet > 0.0) {
            const double a = q.surfaceAmount;
            // peak is never negative, so the added 0.001 keeps the divisors below above zero in
            // silence.
            const double s = std::fmax(peak, std::fmax(leadL, leadR)) + 0.001;
            // The weight peaks at 0.5 when the scaled difference is half of pi and falls back to
            // about 0 at the limit, so very large differences are hardly smoothed.
            const double weightL =
                std::sin(std::fmin(std::fabs(centerL - leadL) / s * a, 3.14159265358979)) * 0.5;
            const double weightR =
                std::sin(std::fmin(std::fabs(centerR - leadR) / s * a, 3.14159265358979)) * 0.5;
            const double blend = std::fmax(a - s * a * 4.0, 0.0);
            const double mL = c.surfaceL, mR = c.surfaceR;
            outL = ((1.0 - weightL) * outL + mL * weightL) * (1.0 - blend) + mL * blend;
            outR = ((1.0 - weightR) * outR + mR * weightR) * (1.0 - blend) + mR * blend;
            c.surfaceL = (1.0 - blend) * outL + mL * blend;
            c.surfaceR = (1.0 - blend) * outR + mR * blend;
        }

        if constexpr (std::is_same_v<Sample, float>) {
            const float storedL = dither(outL, c.seedL);
            const float storedR = dither(outR, c.seedR);
            outputs[0][i] = storedL;
            outputs[1][i] = storedR;
        } else {
            // No noise is added here, but the seeds still step once per frame as in the float
            // branch, because condition() draws on them.
            c.seedL = step(c.seedL);
            c.seedR = step(c.seedR);
            outputs[0][i] = outL;
            outputs[1][i] = outR;
        }
    }
}

template void referenceProcess<float>(ProcessingEngine&, const float* const*, float* const*,
                                      double* const*, int32_t, float);
template void referenceProcess<double>(ProcessingEngine&, const double* const*, double* const*,
                                       double* const*, int32_t, float);

}  // namespace quillmere::testing
