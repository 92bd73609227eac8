// Each channel group (channel_groups.hpp) is processed through one engine. Each engine runs its
// block loop as a staged pass over the whole render (the parameters and rate never change
// within one), so the render can run the three stages on three threads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/staged_pass.hpp"
#include "render/channel_groups.hpp"
#include "render/engine_factory.hpp"

namespace quillmere::render {

// One channel pair: its channels, its engine and the engine's staged pass.
struct ChannelPair : ChannelGroup {
    std::unique_ptr<ProcessingEngine> engine;
    std::unique_ptr<StagedPass> pass;
};

// One pair's frames of one stretch of the stream, de-interleaved, and what the engine's
// stages hand on for them: chunks of up to kChunkFrames frames.
template <typename Sample>
struct PairFrames {
    std::vector<Sample> inL, inR, outL, outR;
    std::vector<double> removedL, removedR;  // what the repair takes out (mix 0's output)
    std::vector<ChunkValues> chunks;

    PairFrames(int32_t capacity, bool withRemoved)
        : inL(capacity),
          inR(capacity),
          outL(capacity),
          outR(capacity),
          removedL(withRemoved ? capacity : 0),
          removedR(withRemoved ? capacity : 0),
          chunks((capacity + kChunkFrames - 1) / kChunkFrames) {}

    // Copies the pair's two channels out of an interleaved block.
    void takeFrom(const ChannelPair& pair, const Sample* interleaved, int channels,
                  int32_t frames) {
        takeGroup(pair, interleaved, channels, frames, inL.data(), inR.data());
    }

    // Copies the pair's output into an interleaved block.
    void putInto(const ChannelPair& pair, Sample* interleaved, int channels, int32_t frames) const {
        putGroup(pair, outL.data(), outR.data(), frames, interleaved, channels);
    }

    // The engine's stages over `frames` frames, chunk by chunk. The 32-bit output
    // stage for float samples, the 64-bit one for doubles; with the removed component, the
    // same pass also gives exactly what the 64-bit routine outputs at mix 0.
    template <typename Step>
    void eachChunk(int32_t frames, Step step) {
        for (int32_t start = 0, j = 0; start < frames; start += kChunkFrames, ++j) {
            step(start, static_cast<int>(std::min<int32_t>(kChunkFrames, frames - start)),
                 chunks[j]);
        }
    }
    void condition(StagedPass& pass, int32_t frames) {
        eachChunk(frames, [&](int32_t at, int n, ChunkValues& c) {
            pass.condition(inL.data() + at, inR.data() + at, n, c);
        });
    }
    void detect(StagedPass& pass, int32_t frames) {
        const bool withRemoved = !removedL.empty();
        eachChunk(frames, [&](int32_t at, int n, ChunkValues& c) {
            pass.detect(c, n, withRemoved ? removedL.data() + at : nullptr,
                        withRemoved ? removedR.data() + at : nullptr);
        });
    }
    void weigh(StagedPass& pass, int32_t frames) {
        eachChunk(frames, [&](int32_t, int n, ChunkValues& c) { pass.weigh(c, n); });
    }
    void output(StagedPass& pass, int32_t frames) {
        eachChunk(frames, [&](int32_t at, int n, ChunkValues& c) {
            pass.output(c, n, outL.data() + at, outR.data() + at);
        });
    }
};

// The pairs of a file with `channels` channels, each with a fresh engine and its pass.
inline std::vector<ChannelPair> makePairs(int channels, const ParameterSet& params, float rate) {
    std::vector<ChannelPair> pairs;
    for (const ChannelGroup& group : channelGroups(channels)) {
        ChannelPair& pair = pairs.emplace_back();
        static_cast<ChannelGroup&>(pair) = group;
        pair.engine = makeFreshEngine(params);
        pair.pass = std::make_unique<StagedPass>(*pair.engine, rate);
    }
    return pairs;
}

}  // namespace quillmere::render
