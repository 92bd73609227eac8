#include "processing_engine.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <type_traits>

#include "engine_stages.hpp"

namespace quillmere {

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

float sanitizedParameter(float value, float fallback) noexcept {
    if (std::isnan(value)) return fallback;
    if (value < 0.0f) return 0.0f;
    if (value > 1.0f) return 1.0f;
    return value;
}

float sanitizedSampleRate(float sampleRate) noexcept {
    if (!std::isfinite(sampleRate) || sampleRate <= 0.0f) return kDefaultSampleRate;
    if (sampleRate > kMaxSampleRate) return kMaxSampleRate;
    return sampleRate;
}

uint32_t drawNoiseState() noexcept {
    for (;;) {
        const uint32_t r = static_cast<uint32_t>(std::rand()) & 0x7FFFu;
        const uint32_t state = r * 4294967295u;
        if (state >= 16386u) return state;
    }
}

// ---- The block loop, in chunks ------------------------------------------------------------
//
// A block is processed in chunks of up to kChunkFrames frames, each in four phases: (1) input
// conditioning and the three cascades; (2) rings, taps, detector, holds, fades and mix; (3)
// the surface weights' sines; (4) surface smoothing and the output stage. Every frame still
// goes through the stages in their order: the sines depend only on the dry rings, the
// envelope and the block quantities, never on the surface memories, so running them for a
// whole chunk before the smoothing changes nothing. Phase 4 is the only one that writes
// outputs, after phase 1 has read all of the chunk's inputs: an output buffer may be either
// input buffer.

constexpr int kChunkFrames = 256;

// What the loop uses, formed once per block from the block quantities.
struct LoopConstants {
    double f, g;  // filter coefficient and its complement
    double e, h;  // envelope coefficient and its complement
    int w;        // window length
    int centerOffset, leadOffset, farOffset;
    double decay;
    double rateScale;
    double threshold;
    double amount;
    double wet;
    bool mixDry;         // wet strictly between 0 and 1
    bool outputRemoved;  // wet exactly 0
    bool smoothSurface;  // surface amount and wet both above 0
};

LoopConstants loopConstants(const BlockQuantities& q) noexcept {
    LoopConstants k{};
    k.f = q.filterCoeff;
    k.g = 1.0 - k.f;
    k.e = q.envelopeCoeff;
    k.h = 1.0 - k.e;
    k.w = q.windowLength;
    k.centerOffset = q.halfWindow;
    k.leadOffset = q.halfWindow + q.leadOffset;
    k.farOffset = static_cast<int>(q.farOffset);
    k.decay = q.holdDecay;
    k.rateScale = q.rateScale;
    k.threshold = q.thresholdLevel;
    k.amount = q.surfaceAmount;
    k.wet = q.wet;
    k.mixDry = k.wet < 1.0 && k.wet > 0.0;
    k.outputRemoved = k.wet == 0.0;
    k.smoothSurface = k.amount > 0.0 && k.wet > 0.0;
    return k;
}

// The values one chunk hands from phase to phase, per frame.
struct alignas(16) ChunkValues {
    double dryL[kChunkFrames], dryR[kChunkFrames];  // conditioned input
    double filteredL[kChunkFrames], filteredR[kChunkFrames];
    double envelope[kChunkFrames];
    double outL[kChunkFrames], outR[kChunkFrames];        // output before the surface stage
    double weightL[kChunkFrames], weightR[kChunkFrames];  // sine arguments, then weights
    double blend[kChunkFrames];
};

// The engine's rings, and the carried values of the window stage and of the surface stage.
struct Rings {
    double* dryL;
    double* dryR;
    double* filteredL;
    double* filteredR;
    double* envelope;
};

struct WindowState {
    int index;
    double holdL, holdR;
    double fadeL, fadeR;
};

struct SurfaceState {
    double memoryL, memoryR;
    uint32_t seedL, seedR;  // advanced by the output stage, read by the conditioning
};

// Phase 1. The noise states are the carried ones; a copy is advanced here as the output
// stage will advance them, since each frame's conditioning sees the state before its step.
template <typename Sample>
void conditionAndFilter(const Sample* inL, const Sample* inR, int n, uint32_t seedL, uint32_t seedR,
                        FilterCascades& filters, double* envelopeState, const LoopConstants& k,
                        ChunkValues& c) noexcept {
    double envelope[kSections];
    for (int s = 0; s < kSections; ++s) envelope[s] = envelopeState[s];
    for (int i = 0; i < n; ++i) {
        const double conditionedL = conditionInput(static_cast<double>(inL[i]), seedL);
        const double conditionedR = conditionInput(static_cast<double>(inR[i]), seedR);
        seedL = nextNoiseState(seedL);
        seedR = nextNoiseState(seedR);
        filters.run(conditionedL, conditionedR, k.f, k.g, c.filteredL[i], c.filteredR[i]);
        c.envelope[i] = runEnvelopeCascade(conditionedL, conditionedR, envelope, k.e, k.h);
        c.dryL[i] = conditionedL;
        c.dryR[i] = conditionedR;
    }
    for (int s = 0; s < kSections; ++s) envelopeState[s] = envelope[s];
}

// Raises a hold to a detector value above it, limited to the rate scale.
inline void raiseHold(double& hold, double detected, double limit) noexcept {
    if (detected > hold) hold = minOf(detected, limit);
}

// Phase 2: history write and advance, taps, detector, holds, fades, repair crossfade,
// removed component and mix; with the surface stage on, also its sine arguments and blend.
template <bool kWriteRemoved>
void detectAndMix(ChunkValues& c, int n, const Rings& rings, WindowState& state,
                  const LoopConstants& k, double* removedL, double* removedR) noexcept {
    const int w = k.w;
    int index = state.index;
    double hL = state.holdL, hR = state.holdR;
    double fL = state.fadeL, fR = state.fadeR;
    for (int i = 0; i < n; ++i) {
        const double envelopeNow = c.envelope[i];
        rings.dryL[index] = c.dryL[i];
        rings.dryR[index] = c.dryR[i];
        rings.filteredL[index] = c.filteredL[i];
        rings.filteredR[index] = c.filteredR[i];
        rings.envelope[index] = envelopeNow;
        ++index;
        if (index > w) index = 0;

        const int envelopePos = tapPosition(index, 0, w);
        const int leadPos = tapPosition(index, k.leadOffset, w);
        const int centerPos = tapPosition(index, k.centerOffset, w);
        const int farPos = tapPosition(index, k.farOffset, w);
        const double envelopeTap = rings.envelope[envelopePos];
        const double leadL = rings.dryL[leadPos];
        const double leadR = rings.dryR[leadPos];
        const double centerL = rings.dryL[centerPos];
        const double centerR = rings.dryR[centerPos];

        const double envelopePeak = maxOf(envelopeNow, envelopeTap);
        const double detectL = detector(rings.dryL[farPos], k.threshold, envelopePeak);
        const double detectR = detector(rings.dryR[farPos], k.threshold, envelopePeak);
        hL = maxOf(hL - k.decay, 0.0);
        hR = maxOf(hR - k.decay, 0.0);
        raiseHold(hL, detectL, k.rateScale);
        raiseHold(hR, detectR, k.rateScale);
        raiseHold(hL, detectR * kCoupling, k.rateScale);
        raiseHold(hR, detectL * kCoupling, k.rateScale);
        fL = minOf(fL + k.decay, hL);
        fR = minOf(fR + k.decay, hR);

        const double repairL = minOf(fL, 1.0);
        const double repairR = minOf(fR, 1.0);
        const double repairedL = (1.0 - repairL) * centerL + repairL * rings.filteredL[centerPos];
        const double repairedR = (1.0 - repairR) * centerR + repairR * rings.filteredR[centerPos];
        if constexpr (kWriteRemoved) {
            removedL[i] = centerL - repairedL;
            removedR[i] = centerR - repairedR;
        }
        double outL = repairedL;
        double outR = repairedR;
        if (k.mixDry) {
            outL = (1.0 - k.wet) * centerL + repairedL * k.wet;
            outR = (1.0 - k.wet) * centerR + repairedR * k.wet;
        }
        if (k.outputRemoved) {
            outL = centerL - outL;
            outR = centerR - outR;
        }
        c.outL[i] = outL;
        c.outR[i] = outR;

        if (k.smoothSurface) {
            const double s = maxOf(envelopePeak, maxOf(leadL, leadR)) + 0.001;
            c.weightL[i] = surfaceArgument(centerL, leadL, s, k.amount);
            c.weightR[i] = surfaceArgument(centerR, leadR, s, k.amount);
            c.blend[i] = surfaceBlend(s, k.amount);
        }
    }
    state.index = index;
    state.holdL = hL;
    state.holdR = hR;
    state.fadeL = fL;
    state.fadeR = fR;
}

// Phase 3: the sines of a chunk in one loop.
void surfaceWeights(ChunkValues& c, int n) noexcept {
    for (int i = 0; i < n; ++i) {
        c.weightL[i] = surfaceWeight(c.weightL[i]);
        c.weightR[i] = surfaceWeight(c.weightR[i]);
    }
}

// Phase 4: surface smoothing when it is on, then the output stage of the routine: the 32-bit
// one dithers, the 64-bit one stores unchanged; both advance the noise states.
template <typename Sample>
void smoothAndStore(const ChunkValues& c, int n, bool smooth, SurfaceState& state, Sample* outL,
                    Sample* outR) noexcept {
    for (int i = 0; i < n; ++i) {
        double left = c.outL[i];
        double right = c.outR[i];
        if (smooth) {
            left = surfaceSmooth(left, state.memoryL, c.weightL[i], c.blend[i]);
            right = surfaceSmooth(right, state.memoryR, c.weightR[i], c.blend[i]);
        }
        if constexpr (std::is_same_v<Sample, float>) {
            const float storedL = ditherToFloat(left, state.seedL);
            const float storedR = ditherToFloat(right, state.seedR);
            outL[i] = storedL;
            outR[i] = storedR;
        } else {
            state.seedL = nextNoiseState(state.seedL);
            state.seedR = nextNoiseState(state.seedR);
            outL[i] = left;
            outR[i] = right;
        }
    }
}

}  // namespace

BlockQuantities deriveBlockQuantities(const std::array<float, kParamCount>& params,
                                      float sampleRate) noexcept {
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
    q.leadOffset = static_cast<int>(q.rateScale * 1.1);
    q.filterCoeff = std::fmin(std::pow(filterParam * kGoldenSection + 0.1, 2.0) / q.rateScale,
                              kMaxCascadeCoeff);
    const double w = 1.0 - windowParam;
    q.envelopeCoeff =
        std::fmin(std::pow(w * kGoldenSection + 0.1, 2.0) / q.rateScale, kMaxCascadeCoeff);
    q.holdDecay = std::pow(w, 2.0) * 0.2 / q.rateScale;
    const double t = (q.rateScale * 200.0) * windowParam;
    const int n = static_cast<int>(t);
    int m = static_cast<int>(static_cast<double>(n) - 2.0);
    if (m > kMaxWindowLength) m = kMaxWindowLength;
    q.windowLength = m;
    q.farOffset =
        std::fmin(std::pow(windowParam, 3.0) + 0.5, 0.999) * static_cast<double>(q.windowLength);
    q.halfWindow = static_cast<int>(static_cast<double>(q.windowLength) * 0.5);
    q.thresholdLevel = std::pow(thresholdParam * kGoldenSection, 2.0) - 0.1;
    q.surfaceAmount = (1.0 - std::pow(1.0 - surfaceParam, 3.0)) * 0.9;
    q.wet = dryWetParam;
    return q;
}

int outputDelay(const BlockQuantities& quantities) noexcept {
    return quantities.windowLength > 0 ? quantities.windowLength - quantities.halfWindow : 0;
}

ProcessingEngine::ProcessingEngine() noexcept : ProcessingEngine(NoiseSeeds{0, 0}) {
    ditherSeedL = drawNoiseState();
    ditherSeedR = drawNoiseState();
}

ProcessingEngine::ProcessingEngine(NoiseSeeds seeds) noexcept
    : filterParam(kParamDefaults[kParamFilter]),
      windowParam(kParamDefaults[kParamWindow]),
      thresholdParam(kParamDefaults[kParamThreshold]),
      surfaceParam(kParamDefaults[kParamSurface]),
      dryWetParam(kParamDefaults[kParamDryWet]),
      dryHistoryL{},
      filteredHistoryL{},
      dryHistoryR{},
      filteredHistoryR{},
      envelopeHistory{},
      historyIndex(1),
      cascadeAL{},
      cascadeAR{},
      cascadeBL{},
      cascadeBR{},
      envelopeCascade{},
      holdL(0.0),
      holdR(0.0),
      fadeL(0.0),
      fadeR(0.0),
      surfaceStateL(0.0),
      surfaceStateR(0.0),
      ditherSeedL(seeds.left),
      ditherSeedR(seeds.right) {}

void ProcessingEngine::setParameter(int index, float value) noexcept {
    switch (index) {
        case kParamFilter:
            filterParam.store(value, std::memory_order_relaxed);
            break;
        case kParamWindow:
            windowParam.store(value, std::memory_order_relaxed);
            break;
        case kParamThreshold:
            thresholdParam.store(value, std::memory_order_relaxed);
            break;
        case kParamSurface:
            surfaceParam.store(value, std::memory_order_relaxed);
            break;
        case kParamDryWet:
            dryWetParam.store(value, std::memory_order_relaxed);
            break;
        default:
            break;
    }
}

float ProcessingEngine::getParameter(int index) const noexcept {
    switch (index) {
        case kParamFilter:
            return filterParam.load(std::memory_order_relaxed);
        case kParamWindow:
            return windowParam.load(std::memory_order_relaxed);
        case kParamThreshold:
            return thresholdParam.load(std::memory_order_relaxed);
        case kParamSurface:
            return surfaceParam.load(std::memory_order_relaxed);
        case kParamDryWet:
            return dryWetParam.load(std::memory_order_relaxed);
        default:
            return 0.0f;
    }
}

void ProcessingEngine::processReplacing(const float* const* inputs, float* const* outputs,
                                        int32_t sampleFrames, float sampleRate) noexcept {
    processBlock<float, false>(inputs, outputs, nullptr, sampleFrames, sampleRate);
}

void ProcessingEngine::processDoubleReplacing(const double* const* inputs, double* const* outputs,
                                              int32_t sampleFrames, float sampleRate) noexcept {
    processBlock<double, false>(inputs, outputs, nullptr, sampleFrames, sampleRate);
}

void ProcessingEngine::processReplacingWithRemoved(const float* const* inputs,
                                                   float* const* outputs, double* const* removed,
                                                   int32_t sampleFrames,
                                                   float sampleRate) noexcept {
    processBlock<float, true>(inputs, outputs, removed, sampleFrames, sampleRate);
}

void ProcessingEngine::processDoubleWithRemoved(const double* const* inputs, double* const* outputs,
                                                double* const* removed, int32_t sampleFrames,
                                                float sampleRate) noexcept {
    processBlock<double, true>(inputs, outputs, removed, sampleFrames, sampleRate);
}

template <typename Sample, bool kWriteRemoved>
void ProcessingEngine::processBlock(const Sample* const* inputs, Sample* const* outputs,
                                    double* const* removed, int32_t sampleFrames,
                                    float sampleRate) noexcept {
    static_assert(std::is_same_v<Sample, float> || std::is_same_v<Sample, double>);

    // Per block: every parameter read once, every derived quantity formed once.
    const BlockQuantities q = deriveBlockQuantities(
        {getParameter(kParamFilter), getParameter(kParamWindow), getParameter(kParamThreshold),
         getParameter(kParamSurface), getParameter(kParamDryWet)},
        sampleRate);
    if (sampleFrames <= 0) return;
    const LoopConstants k = loopConstants(q);

    const Sample* const inL = inputs[0];
    const Sample* const inR = inputs[1];
    Sample* const outL = outputs[0];
    Sample* const outR = outputs[1];

    // Carried state into locals for the loop; written back at the end.
    FilterCascades filters(cascadeAL, cascadeBL, cascadeAR, cascadeBR);
    WindowState window{historyIndex, holdL, holdR, fadeL, fadeR};
    SurfaceState surface{surfaceStateL, surfaceStateR, ditherSeedL, ditherSeedR};
    const Rings rings{dryHistoryL, dryHistoryR, filteredHistoryL, filteredHistoryR,
                      envelopeHistory};

    ChunkValues chunk;
    for (int32_t start = 0; start < sampleFrames; start += kChunkFrames) {
        const int n = std::min<int32_t>(kChunkFrames, sampleFrames - start);
        conditionAndFilter(inL + start, inR + start, n, surface.seedL, surface.seedR, filters,
                           envelopeCascade, k, chunk);
        if constexpr (kWriteRemoved) {
            detectAndMix<true>(chunk, n, rings, window, k, removed[0] + start, removed[1] + start);
        } else {
            detectAndMix<false>(chunk, n, rings, window, k, nullptr, nullptr);
        }
        if (k.smoothSurface) surfaceWeights(chunk, n);
        smoothAndStore(chunk, n, k.smoothSurface, surface, outL + start, outR + start);
    }

    filters.store(cascadeAL, cascadeBL, cascadeAR, cascadeBR);
    historyIndex = window.index;
    holdL = window.holdL;
    holdR = window.holdR;
    fadeL = window.fadeL;
    fadeR = window.fadeR;
    surfaceStateL = surface.memoryL;
    surfaceStateR = surface.memoryR;
    ditherSeedL = surface.seedL;
    ditherSeedR = surface.seedR;
}

}  // namespace quillmere
