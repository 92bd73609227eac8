// The stages of the block loop. A chunk of frames goes through them in order: (1) input
// conditioning and the three cascades; (2) rings, taps, detector, holds, fades and mix, then
// the surface weights' sines; (3) surface smoothing and the output stage. Every frame still
// sees the stages in their order: the sines depend only on the dry rings, the envelope and
// the block quantities, never on the surface memories, so running them for a whole chunk
// before the smoothing changes nothing. Only the output stage writes outputs, after the
// first has read all of the chunk's inputs: an output buffer may be either input buffer.
#include "engine/staged_pass.hpp"

#include <type_traits>

#include "engine/engine_stages.hpp"

namespace quillmere {

using namespace stages;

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

namespace {

LoopConstants constantsOf(const ProcessingEngine& engine, float sampleRate) noexcept {
    std::array<float, kParamCount> params{};
    for (int i = 0; i < kParamCount; ++i) params[i] = engine.getParameter(i);
    return loopConstants(deriveBlockQuantities(params, sampleRate));
}

void copySections(const double* from, double* to) noexcept {
    for (int s = 0; s < kSections; ++s) to[s] = from[s];
}

// Raises a hold to a detector value above it, limited to the rate scale.
inline void raiseHold(double& hold, double detected, double limit) noexcept {
    if (detected > hold) hold = minOf(detected, limit);
}

}  // namespace

StagedPass::StagedPass(ProcessingEngine& engine, float sampleRate) noexcept
    : engine_(engine),
      k_(constantsOf(engine, sampleRate)),
      condition_{engine.state_.cascades, engine.state_.output.noise},
      window_(engine.state_.window),
      output_(engine.state_.output) {}

void StagedPass::finish() noexcept {
    engine_.state_.cascades = condition_.cascades;
    engine_.state_.window = window_;
    engine_.state_.output = output_;
}

// Stage 1. Each frame's conditioning sees the noise state before that frame's step.
template <typename Sample>
void StagedPass::condition(const Sample* inL, const Sample* inR, int frames,
                           ChunkValues& c) noexcept {
    CascadeState& cascades = condition_.cascades;
    FilterCascades filters(cascades.aL, cascades.bL, cascades.aR, cascades.bR);
    double envelope[kSections];
    copySections(cascades.envelope, envelope);
    uint32_t seedL = condition_.noise.left, seedR = condition_.noise.right;
    for (int i = 0; i < frames; ++i) {
        const double conditionedL = conditionInput(static_cast<double>(inL[i]), seedL);
        const double conditionedR = conditionInput(static_cast<double>(inR[i]), seedR);
        seedL = nextNoiseState(seedL);
        seedR = nextNoiseState(seedR);
        c.envelope[i] = runEnvelopeCascade(conditionedL, conditionedR, envelope, k_.e, k_.h);
        c.dryL[i] = conditionedL;
        c.dryR[i] = conditionedR;
    }
    filters.runChunk(c.dryL, c.dryR, frames, k_.f, k_.g, c.filteredL, c.filteredR);
    filters.store(cascades.aL, cascades.bL, cascades.aR, cascades.bR);
    copySections(envelope, cascades.envelope);
    condition_.noise = {seedL, seedR};
}

// Stage 2: history write and advance, taps, detector, holds, fades, repair crossfade,
// removed component and mix; with the surface stage on, also its sine arguments and blend.
void StagedPass::detect(ChunkValues& c, int frames, double* removedL, double* removedR) noexcept {
    const LoopConstants& k = k_;
    const int w = k.w;
    HistoryRings& rings = engine_.state_.rings;
    double* const dryL = rings.dryL;
    double* const dryR = rings.dryR;
    double* const filteredL = rings.filteredL;
    double* const filteredR = rings.filteredR;
    double* const envelopeRing = rings.envelope;
    int index = static_cast<int>(window_.index);
    double hL = window_.holdL, hR = window_.holdR;
    double fL = window_.fadeL, fR = window_.fadeR;
    for (int i = 0; i < frames; ++i) {
        const double envelopeNow = c.envelope[i];
        dryL[index] = c.dryL[i];
        dryR[index] = c.dryR[i];
        filteredL[index] = c.filteredL[i];
        filteredR[index] = c.filteredR[i];
        envelopeRing[index] = envelopeNow;
        ++index;
        if (index > w) index = 0;

        const int envelopePos = tapPosition(index, 0, w);
        const int leadPos = tapPosition(index, k.leadOffset, w);
        const int centerPos = tapPosition(index, k.centerOffset, w);
        const int farPos = tapPosition(index, k.farOffset, w);
        const double envelopeTap = envelopeRing[envelopePos];
        const double leadL = dryL[leadPos];
        const double leadR = dryR[leadPos];
        const double centerL = dryL[centerPos];
        const double centerR = dryR[centerPos];

        const double envelopePeak = maxOf(envelopeNow, envelopeTap);
        const double detectL = detector(dryL[farPos], k.threshold, envelopePeak);
        const double detectR = detector(dryR[farPos], k.threshold, envelopePeak);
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
        const double repairedL = (1.0 - repairL) * centerL + repairL * filteredL[centerPos];
        const double repairedR = (1.0 - repairR) * centerR + repairR * filteredR[centerPos];
        if (removedL != nullptr) {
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
    window_ = {index, hL, hR, fL, fR};
}

// Stage 2, continued: the sines of the chunk's surface weights, in one loop. They keep no
// state, so they may run with either neighbouring stage.
void StagedPass::weigh(ChunkValues& c, int frames) const noexcept {
    if (!k_.smoothSurface) return;
    for (int i = 0; i < frames; ++i) {
        c.weightL[i] = surfaceWeight(c.weightL[i]);
        c.weightR[i] = surfaceWeight(c.weightR[i]);
    }
}

// Stage 3: per frame the surface smoothing (when it is on) and the output stage of the
// routine: the 32-bit one dithers, the 64-bit one stores unchanged; both advance the noise
// states.
template <typename Sample>
void StagedPass::output(const ChunkValues& c, int frames, Sample* outL, Sample* outR) noexcept {
    const bool smooth = k_.smoothSurface;
    OutputState s = output_;
    for (int i = 0; i < frames; ++i) {
        double left = c.outL[i];
        double right = c.outR[i];
        if (smooth) {
            left = surfaceSmooth(left, s.surfaceL, c.weightL[i], c.blend[i]);
            right = surfaceSmooth(right, s.surfaceR, c.weightR[i], c.blend[i]);
        }
        if constexpr (std::is_same_v<Sample, float>) {
            const float storedL = ditherToFloat(left, s.noise.left);
            const float storedR = ditherToFloat(right, s.noise.right);
            outL[i] = storedL;
            outR[i] = storedR;
        } else {
            s.noise.left = nextNoiseState(s.noise.left);
            s.noise.right = nextNoiseState(s.noise.right);
            outL[i] = left;
            outR[i] = right;
        }
    }
    output_ = s;
}

template void StagedPass::condition<float>(const float*, const float*, int, ChunkValues&) noexcept;
template void StagedPass::condition<double>(const double*, const double*, int,
                                            ChunkValues&) noexcept;
template void StagedPass::output<float>(const ChunkValues&, int, float*, float*) noexcept;
template void StagedPass::output<double>(const ChunkValues&, int, double*, double*) noexcept;

}  // namespace quillmere
