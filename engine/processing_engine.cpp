/*
 * Turns the parameters and the sample rate into the quantities a block needs, and runs stereo
 * blocks through four stages in short chunks. The public process calls differ only in sample type
 * and in whether they also write the removed component; all of them end in processBlock.
 * Parameters are stored raw in atomics and made valid only when the quantities are derived. The
 * audio state lives in state_ between blocks, so blocks must be processed in stream order.
 */
#include "engine/processing_engine.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <type_traits>

#include "engine/engine_stages.hpp"
#include "engine/staged_pass.hpp"
#include "engine/x87_precision.hpp"

namespace quillmere {

// noiseScale also depends on this layout: it reads and builds a double's exponent directly from
// its bits.
static_assert(std::numeric_limits<double>::is_iec559 && std::numeric_limits<float>::is_iec559,
              "the arithmetic is defined on IEEE 754 binary32 and binary64");

namespace {

using namespace stages;

// ---- Per-rate and per-block derivation -------------------------------------------------

constexpr double kInverse44100 = 2.2675736961451248e-05;  // the double nearest 1/44100
// The longest window W. The window grows with the rate (200 samples per unit of Window at
// 44100 Hz); from about 353 kHz up it is cut here, which bounds the rings.
constexpr int kMaxWindowLength = 1599;
// The largest lead tap distance ahead of the centre, reached at kMaxSampleRate.
constexpr int kMaxLeadOffset =
    static_cast<int>(static_cast<double>(kMaxSampleRate) * kInverse44100 * 1.1);
// The rings hold positions 0 ... W.
static_assert(kMaxWindowLength < kHistorySize, "the largest window fits the rings");
// A tap at distance d wraps once around 0 ... W and so lands below max(W + 1, d); the lead
// tap's distance is the centre's (at most W / 2) plus the lead offset.
static_assert(kMaxWindowLength / 2 + kMaxLeadOffset <= kHistorySize,
              "the lead tap stays inside the rings at every sample rate");
// Coefficients at or above 1.5 make the cascades diverge at very low sample rates (the
// filter at the golden ratio, the envelope at 2). No rate from 15200 Hz up reaches this.
constexpr double kMaxCascadeCoeff = 1.5;

// NaN is tested first because both comparisons are false for it and it would pass through.
// Infinities end up at 0 or 1.
float sanitizedParameter(float value, float fallback) noexcept {
    if (std::isnan(value)) return fallback;
    if (value < 0.0f) return 0.0f;
    if (value > 1.0f) return 1.0f;
    return value;
}

// The result is finite and above zero, so deriveBlockQuantities can divide by the rate scale. Low
// rates are not raised; kMaxCascadeCoeff covers the cascades there.
float sanitizedSampleRate(float sampleRate) noexcept {
    if (!std::isfinite(sampleRate) || sampleRate <= 0.0f) return kDefaultSampleRate;
    if (sampleRate > kMaxSampleRate) return kMaxSampleRate;
    return sampleRate;
}

// Multiplying by 2^32 - 1 negates r modulo 2^32: r = 1 gives 4294967295 and r = 32767 gives
// 4294934529. Only r = 0 falls below the limit and is drawn again, because nextNoiseState would
// keep a zero state at zero for good.
uint32_t drawNoiseState() noexcept {
    for (;;) {
        const uint32_t r = static_cast<uint32_t>(std::rand()) & 0x7FFFu;
        const uint32_t state = r * 4294967295u;
        if (state >= 16386u) return state;
    }
}

}  // namespace

// Each value is computed afresh from the arguments, with no state kept. For example, Window 0.7 at
// 44100 Hz gives t just under 140, so n is 139, the window length 137, the half window 68 and the
// delay 69.
BlockQuantities deriveBlockQuantities(const std::array<float, kParamCount>& params,
                                      float sampleRate) noexcept {
    const X87PrecisionGuard precision;
    const double filterParam =
        sanitizedParameter(params[kParamFilter], kParamDefaults[kParamFilter]);
    const double windowParam =
        sanitizedParameter(params[kParamWindow], kParamDefaults[kParamWindow]);
    const double thresholdParam =
        sanitizedParameter(params[kParamThreshold], kParamDefaults[kParamThreshold]);
    const double surfaceParam =
        sanitizedParameter(params[kParamSurface], kParamDefaults[kParamSurface]);
    const double dryWetParam =
        sanitizedParameter(params[kParamDryWet], kParamDefaults[kParamDryWet]);

    BlockQuantities q{};
    q.rateScale = static_cast<double>(sanitizedSampleRate(sampleRate)) * kInverse44100;
    // Truncated to whole samples: 1 at 44100 Hz, 2 at 96000 Hz, and 0 below about 40091 Hz.
    q.leadOffset = static_cast<int>(q.rateScale * 1.1);
    // At 44100 Hz this runs from 0.01 at Filter 0 to about 0.516 at Filter 1. Twice the rate
    // halves it, as each sample then covers half the time.
    q.filterCoeff = std::fmin(std::pow(filterParam * kGoldenSection + 0.1, 2.0) / q.rateScale,
                              kMaxCascadeCoeff);
    // Reversed, so that a longer window goes with a slower envelope and a slower hold decay, which
    // reaches 0 at Window 1.
    const double w = 1.0 - windowParam;
    q.envelopeCoeff =
        std::fmin(std::pow(w * kGoldenSection + 0.1, 2.0) / q.rateScale, kMaxCascadeCoeff);
    q.holdDecay = std::pow(w, 2.0) * 0.2 / q.rateScale;
    const double t = (q.rateScale * 200.0) * windowParam;
    const int n = static_cast<int>(t);
    // Small settings give zero or a negative length: Window 0 gives -2. outputDelay reports no
    // delay for these.
    int m = static_cast<int>(static_cast<double>(n) - 2.0);
    // The cut comes before the far offset and the half window are derived, so both follow the
    // shortened length.
    if (m > kMaxWindowLength) m = kMaxWindowLength;
    q.windowLength = m;
    // The share of the window grows from 0.5 and stops at 0.999, reached near Window 0.79, so for
    // a positive length the far tap stays short of the window's end.
    q.farOffset =
        std::fmin(std::pow(windowParam, 3.0) + 0.5, 0.999) * static_cast<double>(q.windowLength);
    q.halfWindow = static_cast<int>(static_cast<double>(q.windowLength) * 0.5);
    // Runs from -0.1 to about 0.28 and crosses zero near Threshold 0.51. Below that the detector's
    // subtraction adds to the level instead of reducing it.
    q.thresholdLevel = std::pow(thresholdParam * kGoldenSection, 2.0) - 0.1;
    // Rises fastest at the low end: Surface 0.5 already gives 0.7875 of the largest amount, 0.9.
    q.surfaceAmount = (1.0 - std::pow(1.0 - surfaceParam, 3.0)) * 0.9;
    q.wet = dryWetParam;
    return q;
}

// An odd length rounds the delay up, because halfWindow was rounded down.
int outputDelay(const BlockQuantities& quantities) noexcept {
    return quantities.windowLength > 0 ? quantities.windowLength - quantities.halfWindow : 0;
}

// Delegates for the common setup, then replaces the zero seeds with two separate draws from
// std::rand.
ProcessingEngine::ProcessingEngine() noexcept : ProcessingEngine(NoiseSeeds{0, 0}) {
    state_.output.noise.left = drawNoiseState();
    state_.output.noise.right = drawNoiseState();
}

// The seeds are used as given, so equal seeds give repeatable noise. A zero seed stays zero under
// nextNoiseState.
ProcessingEngine::ProcessingEngine(NoiseSeeds seeds) noexcept
    : filterParam_(kParamDefaults[kParamFilter]),
      windowParam_(kParamDefaults[kParamWindow]),
      thresholdParam_(kParamDefaults[kParamThreshold]),
      surfaceParam_(kParamDefaults[kParamSurface]),
      dryWetParam_(kParamDefaults[kParamDryWet]),
      state_{} {
    state_.window.index = 1;
    state_.output.noise = seeds;
}

// The value is stored unclamped, so getParameter returns exactly what was set. Relaxed order makes
// each store atomic but does not tie several together: two changes may take effect in different
// blocks. An unknown index is ignored.
void ProcessingEngine::setParameter(int index, float value) noexcept {
    switch (index) {
        case kParamFilter:
            filterParam_.store(value, std::memory_order_relaxed);
            break;
        case kParamWindow:
            windowParam_.store(value, std::memory_order_relaxed);
            break;
        case kParamThreshold:
            thresholdParam_.store(value, std::memory_order_relaxed);
            break;
        case kParamSurface:
            surfaceParam_.store(value, std::memory_order_relaxed);
            break;
        case kParamDryWet:
            dryWetParam_.store(value, std::memory_order_relaxed);
            break;
        default:
            break;
    }
}

float ProcessingEngine::getParameter(int index) const noexcept {
    switch (index) {
        case kParamFilter:
            return filterParam_.load(std::memory_order_relaxed);
        case kParamWindow:
            return windowParam_.load(std::memory_order_relaxed);
        case kParamThreshold:
            return thresholdParam_.load(std::memory_order_relaxed);
        case kParamSurface:
            return surfaceParam_.load(std::memory_order_relaxed);
        case kParamDryWet:
            return dryWetParam_.load(std::memory_order_relaxed);
        default:
            return 0.0f;
    }
}

void ProcessingEngine::processReplacing(const float* const* inputs, float* const* outputs,
                                        int32_t sampleFrames, float sampleRate) noexcept {
    // Held for the whole block. processBlock sets up no guard of its own, so every entry point
    // must do it first.
    const X87PrecisionGuard precision;
    processBlock<float, false>(inputs, outputs, nullptr, sampleFrames, sampleRate);
}

void ProcessingEngine::processDoubleReplacing(const double* const* inputs, double* const* outputs,
                                              int32_t sampleFrames, float sampleRate) noexcept {
    const X87PrecisionGuard precision;
    processBlock<double, false>(inputs, outputs, nullptr, sampleFrames, sampleRate);
}

void ProcessingEngine::processReplacingWithRemoved(const float* const* inputs,
                                                   float* const* outputs, double* const* removed,
                                                   int32_t sampleFrames,
                                                   float sampleRate) noexcept {
    const X87PrecisionGuard precision;
    processBlock<float, true>(inputs, outputs, removed, sampleFrames, sampleRate);
}

void ProcessingEngine::processDoubleWithRemoved(const double* const* inputs, double* const* outputs,
                                                double* const* removed, int32_t sampleFrames,
                                                float sampleRate) noexcept {
    const X87PrecisionGuard precision;
    processBlock<double, true>(inputs, outputs, removed, sampleFrames, sampleRate);
}

// kWriteRemoved is fixed at compile time, so the plain variants never index `removed` and may pass
// null for it.
template <typename Sample, bool kWriteRemoved>
void ProcessingEngine::processBlock(const Sample* const* inputs, Sample* const* outputs,
                                    double* const* removed, int32_t sampleFrames,
                                    float sampleRate) noexcept {
    static_assert(std::is_same_v<Sample, float> || std::is_same_v<Sample, double>);
    // Returns before the pass is built, so an empty block leaves the state and the noise seeds as
    // they were.
    if (sampleFrames <= 0) return;

    // The pass reads every parameter once and takes the carried state into locals of its
    // own; finish() writes the state back.
    StagedPass pass(*this, sampleRate);
    ChunkValues chunk;
    for (int32_t start = 0; start < sampleFrames; start += kChunkFrames) {
        // The last chunk takes the remainder.
        const int n = std::min<int32_t>(kChunkFrames, sampleFrames - start);
        // The stages hand their results on through `chunk`, so their order is fixed. Only this one
        // is given the inputs, and it reads a chunk's frames before output() writes the same
        // frames.
        pass.condition(inputs[0] + start, inputs[1] + start, n, chunk);
        if constexpr (kWriteRemoved) {
            pass.detect(chunk, n, removed[0] + start, removed[1] + start);
        } else {
            pass.detect(chunk, n, nullptr, nullptr);
        }
        pass.weigh(chunk, n);
        pass.output(chunk, n, outputs[0] + start, outputs[1] + start);
    }
    // Called once, after the last chunk; without it the next block would resume from the old
    // state.
    pass.finish();
}

}  // namespace quillmere
