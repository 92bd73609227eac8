#include "processing_engine.hpp"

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

    const Sample* const inL = inputs[0];
    const Sample* const inR = inputs[1];
    Sample* const outLeft = outputs[0];
    Sample* const outRight = outputs[1];
    double* const removedLeft = kWriteRemoved ? removed[0] : nullptr;
    double* const removedRight = kWriteRemoved ? removed[1] : nullptr;

    const double f = q.filterCoeff;
    const double g = 1.0 - f;
    const double e = q.envelopeCoeff;
    const double h = 1.0 - e;
    const int w = q.windowLength;
    const int centerOffset = q.halfWindow;
    const int leadOffset = q.halfWindow + q.leadOffset;
    const int farOffset = static_cast<int>(q.farOffset);
    const double decay = q.holdDecay;
    const double rateScale = q.rateScale;
    const double threshold = q.thresholdLevel;
    const double amount = q.surfaceAmount;
    const double wet = q.wet;
    const bool mixDry = wet < 1.0 && wet > 0.0;
    const bool outputRemoved = wet == 0.0;
    const bool smoothSurface = amount > 0.0 && wet > 0.0;

    // Carried state into locals for the loop; written back at the end.
    int index = historyIndex;
    double hL = holdL, hR = holdR;
    double fL = fadeL, fR = fadeR;
    double sL = surfaceStateL, sR = surfaceStateR;
    uint32_t seedL = ditherSeedL, seedR = ditherSeedR;

    for (int32_t i = 0; i < sampleFrames; ++i) {
        // Input conditioning.
        const double conditionedL = conditionInput(static_cast<double>(inL[i]), seedL);
        const double conditionedR = conditionInput(static_cast<double>(inR[i]), seedR);

        // Cascades.
        const double filteredL = runFilterCascade(conditionedL, cascadeAL, cascadeBL, f, g);
        const double filteredR = runFilterCascade(conditionedR, cascadeAR, cascadeBR, f, g);
        const double envelopeNow =
            runEnvelopeCascade(conditionedL, conditionedR, envelopeCascade, e, h);

        // History write and advance.
        dryHistoryL[index] = conditionedL;
        dryHistoryR[index] = conditionedR;
        filteredHistoryL[index] = filteredL;
        filteredHistoryR[index] = filteredR;
        envelopeHistory[index] = envelopeNow;
        ++index;
        if (index > w) index = 0;

        // Window taps.
        const int envelopePos = tapPosition(index, 0, w);
        const int leadPos = tapPosition(index, leadOffset, w);
        const int centerPos = tapPosition(index, centerOffset, w);
        const int farPos = tapPosition(index, farOffset, w);
        const double envelopeTap = envelopeHistory[envelopePos];
        const double leadL = dryHistoryL[leadPos];
        const double leadR = dryHistoryR[leadPos];
        const double centerL = dryHistoryL[centerPos];
        const double centerR = dryHistoryR[centerPos];
        const double centerFilteredL = filteredHistoryL[centerPos];
        const double centerFilteredR = filteredHistoryR[centerPos];

        // Detector, holds and fades.
        const double envelopePeak = maxOf(envelopeNow, envelopeTap);
        const double detectL = detector(dryHistoryL[farPos], threshold, envelopePeak);
        const double detectR = detector(dryHistoryR[farPos], threshold, envelopePeak);
        hL = maxOf(hL - decay, 0.0);
        hR = maxOf(hR - decay, 0.0);
        if (detectL > hL) hL = minOf(detectL, rateScale);
        if (detectR > hR) hR = minOf(detectR, rateScale);
        if (detectR * kCoupling > hL) hL = minOf(detectR * kCoupling, rateScale);
        if (detectL * kCoupling > hR) hR = minOf(detectL * kCoupling, rateScale);
        fL = minOf(fL + decay, hL);
        fR = minOf(fR + decay, hR);

        // Repair crossfade, dry/wet mix, removed component.
        const double repairL = minOf(fL, 1.0);
        const double repairR = minOf(fR, 1.0);
        const double repairedL = (1.0 - repairL) * centerL + repairL * centerFilteredL;
        const double repairedR = (1.0 - repairR) * centerR + repairR * centerFilteredR;
        if constexpr (kWriteRemoved) {
            removedLeft[i] = centerL - repairedL;
            removedRight[i] = centerR - repairedR;
        }
        double outL = repairedL;
        double outR = repairedR;
        if (mixDry) {
            outL = (1.0 - wet) * centerL + repairedL * wet;
            outR = (1.0 - wet) * centerR + repairedR * wet;
        }
        if (outputRemoved) {
            outL = centerL - outL;
            outR = centerR - outR;
        }

        // Surface smoothing.
        if (smoothSurface) {
            const double spread = maxOf(envelopePeak, maxOf(leadL, leadR));
            const double s = spread + 0.001;
            const double weightL = surfaceWeight(centerL, leadL, s, amount);
            const double weightR = surfaceWeight(centerR, leadR, s, amount);
            const double blend = maxOf(amount - s * amount * 4.0, 0.0);
            outL = surfaceSmooth(outL, sL, weightL, blend);
            outR = surfaceSmooth(outR, sR, weightR, blend);
        }

        // Output stage: the only difference between the two routines.
        if constexpr (std::is_same_v<Sample, float>) {
            const float storedL = ditherToFloat(outL, seedL);
            const float storedR = ditherToFloat(outR, seedR);
            outLeft[i] = storedL;
            outRight[i] = storedR;
        } else {
            seedL = nextNoiseState(seedL);
            seedR = nextNoiseState(seedR);
            outLeft[i] = outL;
            outRight[i] = outR;
        }
    }

    historyIndex = index;
    holdL = hL;
    holdR = hR;
    fadeL = fL;
    fadeR = fR;
    surfaceStateL = sL;
    surfaceStateR = sR;
    ditherSeedL = seedL;
    ditherSeedR = seedR;
}

}  // namespace quillmere
