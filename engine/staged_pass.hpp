// One engine's block loop as stages, for a run of blocks with the same parameters and
// sample rate. Each stage keeps its own part of the engine's carried state, so they may
// run on three threads, one chunk of frames behind the other, as long as each chunk is handed
// from stage to stage in order (with the memory ordering of a release and an acquire):
//   condition: input conditioning, the filter cascades and the envelope cascade;
//   detect:    history rings, taps, detector, holds, fades, repair crossfade and mix;
//   weigh:     the surface stage's sines (no state: it may go with either neighbour);
//   output:    the surface smoothing and the output stage.
// Every frame goes through the same operations in the same order as in the block routines
// (which are built from these stages), so the output is the same to the bit.
#pragma once

#include <cstdint>

#include "engine/processing_engine.hpp"

namespace quillmere {

inline constexpr int kChunkFrames = 256;

// The values one chunk hands from stage to stage, per frame: at most kChunkFrames frames.
struct alignas(16) ChunkValues {
    double dryL[kChunkFrames], dryR[kChunkFrames];  // conditioned input
    double filteredL[kChunkFrames], filteredR[kChunkFrames];
    double envelope[kChunkFrames];
    double outL[kChunkFrames], outR[kChunkFrames];        // output before the surface stage
    double weightL[kChunkFrames], weightR[kChunkFrames];  // sine arguments, then weights
    double blend[kChunkFrames];
};

// What the loop uses, formed once per pass from the block quantities.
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

LoopConstants loopConstants(const BlockQuantities& q) noexcept;

class StagedPass {
  public:
    // Reads the engine's parameters once and takes its carried state. Until finish(), the
    // engine is used only through this pass.
    StagedPass(ProcessingEngine& engine, float sampleRate) noexcept;
    StagedPass(const StagedPass&) = delete;
    StagedPass& operator=(const StagedPass&) = delete;

    // The stages of one chunk of `frames` frames (1 ... kChunkFrames), in this order.
    // `removedL`/`removedR` may be null; otherwise they receive the removed component.
    template <typename Sample>
    void condition(const Sample* inL, const Sample* inR, int frames, ChunkValues& chunk) noexcept;
    void detect(ChunkValues& chunk, int frames, double* removedL, double* removedR) noexcept;
    void weigh(ChunkValues& chunk, int frames) const noexcept;
    template <typename Sample>
    void output(const ChunkValues& chunk, int frames, Sample* outL, Sample* outR) noexcept;

    // Writes the carried state back into the engine, once every chunk has been through all
    // the stages.
    void finish() noexcept;

  private:
    // The condition stage advances a copy of the noise states as the output stage advances
    // the carried ones.
    struct ConditionState {
        CascadeState cascades;
        NoiseSeeds noise;
    };

    ProcessingEngine& engine_;
    const LoopConstants k_;
    // Apart by a cache line each: the stages write them from different threads.
    alignas(64) ConditionState condition_;
    alignas(64) WindowState window_;
    alignas(64) OutputState output_;
};

}  // namespace quillmere
