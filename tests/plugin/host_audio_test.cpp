// Audio through the record's two block routines equals, bit for bit, what a
// ProcessingEngine makes of the same input with the same noise seeds and sample rate.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "engine/processing_engine.hpp"
#include "engine/state_chunk.hpp"
#include "tests/plugin/plugin_host.hpp"
#include "tests/support/c_library.hpp"
#include "tests/support/signals.hpp"

namespace quillmere::testing {
namespace {

enum class Width { kFloat, kDouble, kAlternating };

struct AudioCase {
    const char* what;
    Width width;
    float sampleRate;  // 0: never set, the plug-in works at 44100
    bool inPlace;
};
std::ostream& operator<<(std::ostream& os, const AudioCase& c) {
    return os << c.what;
}

// The shared programme (tones, noise, clicks), left channel, with every fourth stretch of
// 1500 samples digital silence, where the input conditioning draws on the noise.
std::vector<double> programmeWithSilence(std::size_t frames, uint32_t seed) {
    std::vector<double> out = programme(frames, seed).left;
    for (std::size_t i = 0; i < frames; ++i) {
        if ((i / 1500) % 4 == 3) out[i] = 0.0;
    }
    return out;
}

// Block sizes a host might use, a zero-length block among them.
constexpr int32_t kBlocks[] = {512, 1, 0, 777, 64, 2048, 3, 1500};

void engineBlock(ProcessingEngine& engine, const float* const* in, float* const* out,
                 int32_t frames, float rate) {
    engine.processReplacing(in, out, frames, rate);
}
void engineBlock(ProcessingEngine& engine, const double* const* in, double* const* out,
                 int32_t frames, float rate) {
    engine.processDoubleReplacing(in, out, frames, rate);
}
void pluginBlock(AEffect* e, float** in, float** out, int32_t frames) {
    e->processReplacing(e, in, out, frames);
}
void pluginBlock(AEffect* e, double** in, double** out, int32_t frames) {
    e->processDoubleReplacing(e, in, out, frames);
}

// Runs frames at..at+frames of the programme through the reference engine and, at the same
// width, through the plug-in's record (in place or not), and compares every bit.
template <typename Sample>
void compareBlock(const PluginInstance& plugin, ProcessingEngine& reference,
                  const std::vector<double>& left, const std::vector<double>& right, std::size_t at,
                  int32_t frames, float rate, bool inPlace) {
    using Bits = std::conditional_t<sizeof(Sample) == 4, uint32_t, uint64_t>;
    const std::size_t n = static_cast<std::size_t>(frames);
    std::vector<Sample> inL(n), inR(n), refL(n), refR(n), outL(n, Sample(-7)), outR(n, Sample(-7));
    for (std::size_t i = 0; i < n; ++i) {
        inL[i] = static_cast<Sample>(left[at + i]);
        inR[i] = static_cast<Sample>(right[at + i]);
    }
    const Sample* refIn[2] = {inL.data(), inR.data()};
    Sample* refOut[2] = {refL.data(), refR.data()};
    engineBlock(reference, refIn, refOut, frames, rate);
    if (inPlace) {
        outL = inL;
        outR = inR;
    }
    Sample* in[2] = {inPlace ? outL.data() : inL.data(), inPlace ? outR.data() : inR.data()};
    Sample* out[2] = {outL.data(), outR.data()};
    pluginBlock(plugin.effect(), in, out, frames);
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_FALSE(std::isnan(refL[i]) || std::isnan(refR[i])) << "frame " << at + i;
        ASSERT_EQ(std::bit_cast<Bits>(outL[i]), std::bit_cast<Bits>(refL[i]))
            << "left, frame " << at + i;
        ASSERT_EQ(std::bit_cast<Bits>(outR[i]), std::bit_cast<Bits>(refR[i]))
            << "right, frame " << at + i;
    }
}

class HostAudio : public ::testing::TestWithParam<AudioCase> {};

TEST_P(HostAudio, EqualsTheEngineBitForBit) {
    const AudioCase& c = GetParam();
    std::srand(1);  // as in a new process: with glibc the instance draws kFirstInstanceSeeds
    PluginInstance plugin;
    // Elsewhere (msvcrt's rand) the reference draws the same numbers the instance drew.
    std::srand(1);
    auto reference = testing::kGlibc ? std::make_unique<ProcessingEngine>(kFirstInstanceSeeds)
                                     : std::make_unique<ProcessingEngine>();
    const float rate = c.sampleRate > 0.0f ? c.sampleRate : 44100.0f;
    if (c.sampleRate > 0.0f) plugin.dispatch(effSetSampleRate, 0, 0, nullptr, c.sampleRate);
    plugin.dispatch(effSetBlockSize, 0, 2048);
    plugin.dispatch(effMainsChanged, 0, 1);

    std::size_t total = 0;
    for (int32_t n : kBlocks) total += static_cast<std::size_t>(n);
    const std::vector<double> left = programmeWithSilence(total, 1),
                              right = programmeWithSilence(total, 2);

    std::size_t at = 0;
    int blockNumber = 0;
    for (int32_t frames : kBlocks) {
        // Parameter changes arrive between blocks: through the record and through a chunk
        // (which clamps), and the engine sees the same values.
        if (blockNumber == 2) {
            plugin.setParameter(kParamThreshold, 0.2f);
            reference->setParameter(kParamThreshold, 0.2f);
        }
        if (blockNumber == 4) {
            const StateChunk chunk = encodeStateChunk({0.7f, 0.3f, 1.5f, 0.1f, 0.8f});
            plugin.dispatch(effSetChunk, 0, 20, const_cast<unsigned char*>(chunk.data()));
            const ParameterSet loaded = decodeStateChunk(chunk.data());
            for (int i = 0; i < kParamCount; ++i) reference->setParameter(i, loaded[i]);
        }
        const bool useFloat =
            c.width == Width::kFloat || (c.width == Width::kAlternating && blockNumber % 2 == 0);
        const std::size_t n = static_cast<std::size_t>(frames);
        if (useFloat) {
            ASSERT_NO_FATAL_FAILURE(
                compareBlock<float>(plugin, *reference, left, right, at, frames, rate, c.inPlace));
        } else {
            ASSERT_NO_FATAL_FAILURE(
                compareBlock<double>(plugin, *reference, left, right, at, frames, rate, c.inPlace));
        }
        // Suspend and resume between blocks: the engine goes on undisturbed.
        if (blockNumber == 5) {
            plugin.dispatch(effMainsChanged, 0, 0);
            plugin.dispatch(effMainsChanged, 0, 1);
        }
        at += n;
        ++blockNumber;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, HostAudio,
    ::testing::Values(AudioCase{"float_default_rate", Width::kFloat, 0.0f, false},
                      AudioCase{"double_default_rate", Width::kDouble, 0.0f, false},
                      AudioCase{"float_48000", Width::kFloat, 48000.0f, false},
                      AudioCase{"double_96000", Width::kDouble, 96000.0f, false},
                      AudioCase{"float_22050_in_place", Width::kFloat, 22050.0f, true},
                      AudioCase{"double_default_rate_in_place", Width::kDouble, 0.0f, true},
                      AudioCase{"alternating_88200", Width::kAlternating, 88200.0f, false},
                      AudioCase{"alternating_in_place", Width::kAlternating, 0.0f, true}),
    [](const auto& info) { return std::string(info.param.what); });

// The rate set through effSetSampleRate is the one the engine works at: a plug-in told
// 96000 sounds different from one left at 44100.
TEST(HostAudioRate, TheSampleRateReachesTheEngine) {
    std::vector<double> outputs[2];
    for (int k = 0; k < 2; ++k) {
        std::srand(1);  // both instances draw the same noise states
        PluginInstance plugin;
        if (k == 1) plugin.dispatch(effSetSampleRate, 0, 0, nullptr, 96000.0f);
        std::vector<double> in = programmeWithSilence(4096, 3), outL(4096), outR(4096);
        double* inputs[2] = {in.data(), in.data()};
        double* outs[2] = {outL.data(), outR.data()};
        plugin.effect()->processDoubleReplacing(plugin.effect(), inputs, outs, 4096);
        outputs[k] = outL;
    }
    EXPECT_NE(outputs[0], outputs[1]);
}

}  // namespace
}  // namespace quillmere::testing
