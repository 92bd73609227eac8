/*
 * Recomputes the block routines frame by frame on an engine's own carried state, so output and
 * final state can be compared bit for bit with the real ones. Block quantities are derived once
 * per call; then each frame is conditioned, filtered and written to the rings, the position
 * advances, and the taps are read relative to the new position. Detection drives the holds, the
 * holds bound the fades, and the fades mix dry with filtered before the dry/wet and surface
 * stages. The order of operations matters throughout, since reordering can change the rounding.
 */
#include "tests/engine/reference_engine.hpp"

#include <cfloat>
#include <cmath>
#include <type_traits>

#include "engine/x87_precision.hpp"
#include "tests/engine/engine_test_access.hpp"

namespace quillmere::testing {
namespace {

uint32_t step(uint32_t s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

// The negated comparison also catches NaN. Values up to 1e150 stay, so the envelope's product is
// at most 1e300 * 64, still finite.
double condition(double x, uint32_t seed) {
    const double m = std::fabs(x);
    if (m < 1.18e-23 || !(m <= 1e150)) return static_cast<double>(seed) * 1.18e-17;
    return x;
}

// Six stages, each fed by the one before. With f = 0.5, x = 1 and zero state, b becomes 0.5, u
// 0.25, the output 0.625 and a 0.4375; a must be updated last because b and u use its old value.
double filterCascade(double x, double* a, double* b, double f) {
    for (int k = 0; k < 6; ++k) {
        b[k] = (x - a[k]) * f + (1.0 - f) * b[k];
        const double u = b[k] * f + a[k];
        const double y = x * f + u * (1.0 - f);
        a[k] = y * f + u * (1.0 - f);
        x = y;
    }
    return x;
}

// Follows the product of the channels, so a click in one channel alone hardly raises it and stays
// detectable.
double envelopeCascade(double left, double right, double* state, double e) {
    double v = std::fabs(left * right * 64.0);
    for (int k = 0; k < 6; ++k) {
        const double old = state[k];
        v = std::fabs(v * e + old * (1.0 - e));
        state[k] = v * e + old * (1.0 - e);
    }
    return v;
}

// The ring uses w + 1 slots, and larger offsets reach newer samples: p = 90, d = 61, w = 98 gives
// 151 - 99 = 52.
int tap(int p, int d, int w) {
    return p + d <= w ? p + d : p + d - (w + 1);
}

// Clamping at 0 first keeps a negative excess from giving a negative cube. An excess of 0.05 gives
// 0.8 cubed, 0.512.
double detect(double far, double threshold, double peak) {
    return std::pow(std::fmax((std::fabs(far) - threshold) - peak, 0.0) * 16.0, 3.0);
}

void raiseHold(double& hold, double detected, double limit) {
    if (detected > hold) hold = std::fmin(detected, limit);
}

float dither(double v, uint32_t& seed) {
    const double r = static_cast<float>(v);
    // Stepped before the early return, so a non-finite value still advances the noise once.
    seed = step(seed);
    if (!std::isfinite(r)) return static_cast<float>(r);
    int e = 0;
    std::frexp(r, &e);
    // Scaled to the value's exponent: at 1.0, e is 1 and the noise reaches about 1.09e-7, just
    // under the float spacing of 1.19e-7.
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
    CarriedState& state = EngineTestAccess::state(engine);
    HistoryRings& ring = state.rings;
    CascadeState& cascade = state.cascades;
    WindowState& window = state.window;
    OutputState& out = state.output;
    const int w = q.windowLength;
    const int far = static_cast<int>(q.farOffset);

    for (int32_t i = 0; i < sampleFrames; ++i) {
        const double inL = inputs[0][i];
        const double inR = inputs[1][i];
        const double xL = condition(inL, out.noise.left);
        const double xR = condition(inR, out.noise.right);
        const double yL = filterCascade(xL, cascade.aL, cascade.bL, q.filterCoeff);
        const double yR = filterCascade(xR, cascade.aR, cascade.bR, q.filterCoeff);
        const double envelopeNow = envelopeCascade(xL, xR, cascade.envelope, q.envelopeCoeff);

        const int p = static_cast<int>(window.index);
        ring.dryL[p] = xL;
        ring.dryR[p] = xR;
        ring.filteredL[p] = yL;
        ring.filteredR[p] = yR;
        ring.envelope[p] = envelopeNow;
        window.index = p + 1;
        // w can be negative for the smallest windows; the position then returns to 0 after each
        // frame.
        if (window.index < 0 || window.index > w) window.index = 0;
        const int at = static_cast<int>(window.index);

        const double envelopeTap = ring.envelope[tap(at, 0, w)];
        const int lead = tap(at, q.halfWindow + q.leadOffset, w);
        const int center = tap(at, q.halfWindow, w);
        const double leadL = ring.dryL[lead], leadR = ring.dryR[lead];
        const double centerL = ring.dryL[center], centerR = ring.dryR[center];
        const double peak = std::fmax(envelopeNow, envelopeTap);
        const double detectL = detect(ring.dryL[tap(at, far, w)], q.thresholdLevel, peak);
        const double detectR = detect(ring.dryR[tap(at, far, w)], q.thresholdLevel, peak);
        // Decay comes before the new detection, so a fresh hold keeps its full height for this
        // frame.
        window.holdL = std::fmax(window.holdL - q.holdDecay, 0.0);
        window.holdR = std::fmax(window.holdR - q.holdDecay, 0.0);
        raiseHold(window.holdL, detectL, q.rateScale);
        raiseHold(window.holdR, detectR, q.rateScale);
        // The coupling uses the raw detections, not the holds, so the result does not depend on
        // which channel is raised first.
        raiseHold(window.holdL, detectR * 0.618, q.rateScale);
        raiseHold(window.holdR, detectL * 0.618, q.rateScale);
        window.fadeL = std::fmin(window.fadeL + q.holdDecay, window.holdL);
        window.fadeR = std::fmin(window.fadeR + q.holdDecay, window.holdR);

        // The rate scale exceeds 1 above 44100 Hz, and so can the fade; the mix weight must not.
        const double amountL = std::fmin(window.fadeL, 1.0), amountR = std::fmin(window.fadeR, 1.0);
        const double repairedL = (1.0 - amountL) * centerL + amountL * ring.filteredL[center];
        const double repairedR = (1.0 - amountR) * centerR + amountR * ring.filteredR[center];
        if (removed != nullptr) {
            removed[0][i] = centerL - repairedL;
            removed[1][i] = centerR - repairedR;
        }
        double outL = repairedL, outR = repairedR;
        if (q.wet < 1.0 && q.wet > 0.0) {
            outL = (1.0 - q.wet) * centerL + repairedL * q.wet;
            outR = (1.0 - q.wet) * centerR + repairedR * q.wet;
        }
        if (q.wet == 0.0) {
            outL = centerL - outL;
            outR = centerR - outR;
        }
        if (q.surfaceAmount > 0.0 && q.wet > 0.0) {
            const double a = q.surfaceAmount;
            // The added 0.001 keeps the division below defined in silence.
            const double s = std::fmax(peak, std::fmax(leadL, leadR)) + 0.001;
            const double weightL =
                std::sin(std::fmin(std::fabs(centerL - leadL) / s * a, 3.14159265358979)) * 0.5;
            const double weightR =
                std::sin(std::fmin(std::fabs(centerR - leadR) / s * a, 3.14159265358979)) * 0.5;
            const double blend = std::fmax(a - s * a * 4.0, 0.0);
            const double mL = out.surfaceL, mR = out.surfaceR;
            outL = ((1.0 - weightL) * outL + mL * weightL) * (1.0 - blend) + mL * blend;
            outR = ((1.0 - weightR) * outR + mR * weightR) * (1.0 - blend) + mR * blend;
            out.surfaceL = (1.0 - blend) * outL + mL * blend;
            out.surfaceR = (1.0 - blend) * outR + mR * blend;
        }

        if constexpr (std::is_same_v<Sample, float>) {
            const float storedL = dither(outL, out.noise.left);
            const float storedR = dither(outR, out.noise.right);
            outputs[0][i] = storedL;
            outputs[1][i] = storedR;
        } else {
            // Nothing is dithered here, but the step keeps the carried state equal to that of the
            // float routine.
            out.noise.left = step(out.noise.left);
            out.noise.right = step(out.noise.right);
            outputs[0][i] = outL;
            outputs[1][i] = outR;
        }
    }
}

// The template's body is in this source file, so both sample types must be instantiated here.
template void referenceProcess<float>(ProcessingEngine&, const float* const*, float* const*,
                                      double* const*, int32_t, float);
template void referenceProcess<double>(ProcessingEngine&, const double* const*, double* const*,
                                       double* const*, int32_t, float);

}  // namespace quillmere::testing
