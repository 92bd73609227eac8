// Writes the raw output of both block routines over a sweep of sample rates, parameter sets
// and block sizes to a file. The test suite builds it at several optimisation levels and
// requires the files to be identical: optimisation must not change a single output bit.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "engine/processing_engine.hpp"
#include "tests/engine/digest_input.hpp"

using quillmere::kFirstInstanceSeeds;
using quillmere::ProcessingEngine;

namespace {

// Renders the whole input through one engine, block by block, and appends the left output and then
// the right to the file as raw samples, with no header or separator.
template <typename Sample>
void renderInto(std::FILE* out, ProcessingEngine& engine, const std::vector<double>& left,
                const std::vector<double>& right, int block, float rate) {
    const int total = static_cast<int>(left.size());
    std::vector<Sample> inL(left.begin(), left.end()), inR(right.begin(), right.end());
    std::vector<Sample> outL(left.size()), outR(right.size());
    for (int start = 0; start < total; start += block) {
        // The last block may be short: with blocks of 512, seven cover 3584 of the 4000 frames and
        // the eighth gets 416.
        const int n = std::min(block, total - start);
        const Sample* in[2] = {inL.data() + start, inR.data() + start};
        Sample* o[2] = {outL.data() + start, outR.data() + start};
        if constexpr (sizeof(Sample) == sizeof(float)) {
            engine.processReplacing(in, o, n, rate);
        } else {
            engine.processDoubleReplacing(in, o, n, rate);
        }
    }
    // Writing after the loop keeps the block size out of the file layout, so only sample values
    // can differ between block sizes.
    std::fwrite(outL.data(), sizeof(Sample), outL.size(), out);
    std::fwrite(outR.data(), sizeof(Sample), outR.size(), out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    // Binary mode stops Windows from expanding newline bytes inside the samples.
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const float rates[] = {8000.0f, 22050.0f, 44100.0f, 96000.0f, 192000.0f, 384000.0f};
    const float params[][5] = {{0.5f, 0.5f, 0.5f, 0.5f, 1.0f}, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
                               {1.0f, 1.0f, 1.0f, 1.0f, 1.0f}, {0.2f, 0.8f, 0.3f, 0.7f, 0.5f},
                               {0.9f, 0.1f, 0.0f, 1.0f, 0.0f}, {0.5f, 0.02f, 0.5f, 0.5f, 1.0f}};
    const int blocks[] = {1, 7, 512};
    const quillmere::testing::Stereo input = quillmere::testing::digestInput();
    const std::vector<double>& left = input.left;
    const std::vector<double>& right = input.right;
    // The nesting order fixes where each render lies in the file. Six rates, six parameter sets,
    // three block sizes and two sample types make 216 renders.
    for (float rate : rates) {
        for (const auto& p : params) {
            for (int block : blocks) {
                for (int wide = 0; wide < 2; ++wide) {
                    // A new engine with fixed seeds starts each render from the same state, so the
                    // output does not depend on the renders before it or on rand().
                    auto engine = std::make_unique<ProcessingEngine>(kFirstInstanceSeeds);
                    for (int i = 0; i < 5; ++i) engine->setParameter(i, p[i]);
                    if (wide) {
                        renderInto<double>(out, *engine, left, right, block, rate);
                    } else {
                        renderInto<float>(out, *engine, left, right, block, rate);
                    }
                }
            }
        }
    }
    // Closing flushes what is still buffered, so a failure at that point must reach the exit
    // status.
    return std::fclose(out) == 0 ? 0 : 1;
}
