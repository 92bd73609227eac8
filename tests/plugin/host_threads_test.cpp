// A host's threads at work on one instance: blocks on the audio thread while another thread
// automates parameters, reads display texts and loads and saves chunks. Nothing takes a
// lock; the run must be free of data races (ThreadSanitizer watches) and of damage.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/plugin/plugin_host.hpp"

namespace quillmere::testing {
namespace {

// The length test comes first, so that the loop below reads positions 2 to 7 without passing the
// terminator. It also turns away a signed value: "-0.500000" has nine characters.
bool isValueText(const char* text) {
    // Values in 0 ... 1 show as "0." with six digits, or "1.000000".
    if (std::strlen(text) != 8) return false;
    if (std::strcmp(text, "1.000000") == 0) return true;
    if (text[0] != '0' || text[1] != '.') return false;
    for (int i = 2; i < 8; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

// Only this thread sets parameters, so each value it reads back must be the one it set last,
// however the blocks on the other thread fall.
TEST(HostThreads, ParameterTrafficDuringBlocksIsSafe) {
    PluginInstance plugin;
    AEffect* e = plugin.effect();
    constexpr int kBlocks = 400;
    constexpr int32_t kFrames = 128;
    constexpr int kRounds = 3000;
    // A starting gate: both threads add one and spin until the count is 2, so that neither loop
    // begins before the other thread is there.
    std::atomic<int> ready{0};
    std::atomic<bool> outputsFinite{true};

    std::thread audio([&] {
        std::vector<float> inL(kFrames), inR(kFrames), outL(kFrames), outR(kFrames);
        std::vector<double> dL(kFrames), dR(kFrames), dOutL(kFrames), dOutR(kFrames);
        for (int32_t i = 0; i < kFrames; ++i) {
            // Clicks of 0.8 at samples 0, 50 and 100 over steps from 0 to 0.3, inverted on the
            // right.
            inL[i] = (i % 50 == 0) ? 0.8f : 0.05f * static_cast<float>(i % 7);
            inR[i] = -inL[i];
            dL[i] = inL[i];
            dR[i] = inR[i];
        }
        ready.fetch_add(1);
        while (ready.load() < 2) std::this_thread::yield();
        for (int block = 0; block < kBlocks; ++block) {
            if (block % 3 == 2) {
                double* in[2] = {dL.data(), dR.data()};
                double* out[2] = {dOutL.data(), dOutR.data()};
                e->processDoubleReplacing(e, in, out, kFrames);
                for (int32_t i = 0; i < kFrames; ++i) {
                    if (!std::isfinite(dOutL[i]) || !std::isfinite(dOutR[i])) outputsFinite = false;
                }
            } else {
                float* in[2] = {inL.data(), inR.data()};
                float* out[2] = {outL.data(), outR.data()};
                e->processReplacing(e, in, out, kFrames);
                for (int32_t i = 0; i < kFrames; ++i) {
                    if (!std::isfinite(outL[i]) || !std::isfinite(outR[i])) outputsFinite = false;
                }
            }
        }
    });

    int badTexts = 0;
    float lastSet[5] = {};
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();
    // 5 and 101 have no common factor, so within 505 rounds each parameter is given each value
    // from 0.00 to 1.00.
    for (int round = 0; round < kRounds; ++round) {
        const int32_t index = round % 5;
        const float value = static_cast<float>(round % 101) / 100.0f;
        e->setParameter(e, index, value);
        lastSet[index] = value;
        if (e->getParameter(e, index) != value) ++badTexts;
        char text[9];
        e->dispatcher(e, effGetParamDisplay, index, 0, text, 0.0f);
        if (!isValueText(text)) ++badTexts;
        e->dispatcher(e, effGetParamName, index, 0, text, 0.0f);
        if (round % 10 == 0) {
            void* data = nullptr;
            if (e->dispatcher(e, effGetChunk, 0, 0, &data, 0.0f) != 20) ++badTexts;
            unsigned char chunk[20];
            // Copied first, so that the load does not read the memory the plug-in handed out.
            // Nothing is set between saving and loading, so the load must leave the values in
            // lastSet standing.
            std::memcpy(chunk, data, 20);
            e->dispatcher(e, effSetChunk, 0, 20, chunk, 0.0f);
        }
    }
    // The audio thread has to end before outputsFinite is judged and before the plugin goes out of
    // scope, since its blocks use the record.
    audio.join();

    EXPECT_EQ(badTexts, 0);
    EXPECT_TRUE(outputsFinite.load());
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(e->getParameter(e, i), lastSet[i]) << i;
}

}  // namespace
}  // namespace quillmere::testing
