// Channels are processed as pairs (1-2, 3-4, ...) through one engine each; a mono file or an
// odd last channel is processed as an identical pair and written once.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "engine_factory.hpp"

namespace quillmere::render {

// One channel pair: its engine and the de-interleaved buffers of one block.
template <typename Sample>
struct ChannelPair {
    int left = 0;
    int right = 0;  // equals left for a mono file or an odd last channel
    std::unique_ptr<ProcessingEngine> engine;
    std::vector<Sample> inL, inR, outL, outR;
    std::vector<double> removedL, removedR;  // what the repair takes out (mix 0's output)

    bool single() const { return right == left; }

    // Copies the pair's two channels out of an interleaved block.
    void takeFrom(const Sample* interleaved, int channels, int32_t frames) {
        for (int32_t i = 0; i < frames; ++i) {
            inL[i] = interleaved[static_cast<std::size_t>(i) * channels + left];
            inR[i] = interleaved[static_cast<std::size_t>(i) * channels + right];
        }
    }

    // Copies the pair's output into an interleaved block.
    void putInto(Sample* interleaved, int channels, int32_t frames) const {
        for (int32_t i = 0; i < frames; ++i) {
            interleaved[static_cast<std::size_t>(i) * channels + left] = outL[i];
            if (!single()) interleaved[static_cast<std::size_t>(i) * channels + right] = outR[i];
        }
    }

    // The 32-bit routine for float samples, the 64-bit one for doubles; with the removed
    // component, the same pass also gives exactly what the 64-bit routine outputs at mix 0.
    void process(int32_t frames, float rate, bool withRemoved) {
        const Sample* in[2] = {inL.data(), inR.data()};
        Sample* out[2] = {outL.data(), outR.data()};
        double* removed[2] = {removedL.data(), removedR.data()};
        if constexpr (std::is_same_v<Sample, float>) {
            if (withRemoved) {
                engine->processReplacingWithRemoved(in, out, removed, frames, rate);
            } else {
                engine->processReplacing(in, out, frames, rate);
            }
        } else {
            if (withRemoved) {
                engine->processDoubleWithRemoved(in, out, removed, frames, rate);
            } else {
                engine->processDoubleReplacing(in, out, frames, rate);
            }
        }
    }
};

// The pairs of a file with `channels` channels, each with a fresh engine and buffers for
// blocks of `block` frames.
template <typename Sample>
std::vector<ChannelPair<Sample>> makePairs(int channels, int32_t block, const ParameterSet& params,
                                           bool withRemoved) {
    std::vector<ChannelPair<Sample>> pairs((channels + 1) / 2);
    for (std::size_t p = 0; p < pairs.size(); ++p) {
        auto& pair = pairs[p];
        pair.left = static_cast<int>(2 * p);
        pair.right = std::min(pair.left + 1, channels - 1);
        pair.engine = makeFreshEngine(params);
        for (auto* v : {&pair.inL, &pair.inR, &pair.outL, &pair.outR}) v->resize(block);
        if (withRemoved) {
            for (auto* v : {&pair.removedL, &pair.removedR}) v->resize(block);
        }
    }
    return pairs;
}

}  // namespace quillmere::render
