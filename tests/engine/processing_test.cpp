// The block routines end to end: a single click in either channel, the channel-swap symmetry, block
// splitting, routine switching, buffer bounds, in-place buffers and the history ring's wrap rule.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tests/engine/test_support.hpp"

namespace quillmere::testing {
namespace {

// At this rate the default window gives W = 98: the ring turns through slots 0 to 98, and the
// centre tap outputs a sample 98 - 49 = 49 frames after it was written.
constexpr float kRate = 44100.0f;

// Both channels are zero but for the one 1.0. The position must be below the frame count, since
// the index is not checked.
Stereo singleClick(std::size_t frames, std::size_t at, bool right = false) {
    Stereo s{std::vector<double>(frames, 0.0), std::vector<double>(frames, 0.0)};
    (right ? s.right : s.left)[at] = 1.0;
    return s;
}

// The same click in either channel: the clicked channel's hold, fade and output, and the hold
// the coupling raises in the other channel.
class SingleClick : public ::testing::TestWithParam<bool> {
  protected:
    bool right() const { return GetParam(); }
    // These accessors return references into the engine's live state, so reading them after a
    // block gives the value that block left.
    double& hold(ProcessingEngine& e) const {
        return right() ? Access::state(e).window.holdR : Access::state(e).window.holdL;
    }
    double& otherHold(ProcessingEngine& e) const {
        return right() ? Access::state(e).window.holdL : Access::state(e).window.holdR;
    }
    double& fade(ProcessingEngine& e) const {
        return right() ? Access::state(e).window.fadeR : Access::state(e).window.fadeL;
    }
    const std::vector<double>& clicked(const Stereo& s) const { return right() ? s.right : s.left; }
    const std::vector<double>& other(const Stereo& s) const { return right() ? s.left : s.right; }
};

// A click of 1.0 enters a silent channel at sample 100. At 44100 Hz with the defaults the far
// tap sees it at sample 137 and the centre tap outputs it at sample 149.
TEST_P(SingleClick, HoldFadeAndRepairedOutput) {
    auto engine = makeEngine();
    engine->setParameter(kParamSurface, 0.0f);
    const Stereo in = singleClick(300, 100, right());
    Stereo out{std::vector<double>(in.size()), std::vector<double>(in.size())};
    // One frame per call, so the state can be read after each sample. With the surface off, the
    // output is just (1 - fade) * centre + fade * filtered.
    for (std::size_t i = 0; i < in.size(); ++i) {
        const double* inputs[2] = {&in.left[i], &in.right[i]};
        double* outputs[2] = {&out.left[i], &out.right[i]};
        engine->processDoubleReplacing(inputs, outputs, 1, kRate);
        if (i == 136) {
            EXPECT_LT(hold(*engine), 0.001);
        }
        if (i == 137) {
            // The detection exceeds 1.0, but the hold is capped at the rate scale, which is 1.0 at
            // 44100 Hz. The other channel gets 0.618 of the uncapped detection, still above the
            // cap, so it reaches 1.0 too.
            EXPECT_EQ(hold(*engine), 1.0);
            EXPECT_EQ(otherHold(*engine), 1.0) << "the click raises the other channel's hold";
        }
        if (i == 147) {
            // The hold drops 0.05 a frame from 1.0 at sample 137, and the fade climbs 0.05 a
            // frame, starting with 0.05 at that sample. Ten frames on, the hold is 0.5 while the
            // fade would be 0.55, so the fade is cut to the hold and follows it down from there.
            EXPECT_NEAR(fade(*engine), 0.5, 1e-9) << "fade meets the falling hold";
            EXPECT_EQ(fade(*engine), hold(*engine));
        }
        if (i == 149) {
            // Twelve frames after the detection both stand at 1.0 - 12 * 0.05 = 0.4.
            EXPECT_NEAR(fade(*engine), 0.4, 1e-9);
        }
        EXPECT_LE(fade(*engine), hold(*engine));
    }
    // The click at the centre tap is weighted 1 - 0.4 = 0.6 and the filtered signal adds next to
    // nothing. Changing the decay, the tap distances or the cap moves this number.
    EXPECT_NEAR(clicked(out)[149], 0.6000, 5e-5);
    EXPECT_LT(std::fabs(clicked(out)[148]), 0.01) << "nothing of the click before the centre tap";
    // The coupling fades the other channel towards its filtered signal as well, but dry and
    // filtered are both near zero there, so the mix has nothing to bring out.
    EXPECT_LT(std::fabs(other(out)[149]), 1e-3) << "the silent channel stays near silent";
}

// The surface stage blends the repaired 0.6 with its memory, which is still near zero. The lead
// tap sees silence, so the sine's argument is cut at pi and that weight is almost nil; the drop
// comes from the second blend, about 0.7843: 0.6 * (1 - 0.7843) = 0.1294.
TEST_P(SingleClick, DefaultSurfacePullsTheRepairedClickDown) {
    auto engine = makeEngine();
    const Stereo out = renderDouble(*engine, singleClick(300, 100, right()), kRate);
    EXPECT_NEAR(clicked(out)[149], 0.1294, 5e-5);
}

INSTANTIATE_TEST_SUITE_P(Channels, SingleClick, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Right" : "Left";
                         });

// The rate scale that caps the hold is 22050 * 2.2675736961451248e-05 = 0.5 here, half of that at
// 44100 Hz. With the surface off, an output above 0.99 means the fade is almost gone when the
// centre tap reaches the click, 24 frames after it entered.
TEST(SingleClickAt22050, PassesAlmostUnchanged) {
    auto engine = makeEngine();
    engine->setParameter(kParamSurface, 0.0f);
    const Stereo out = renderDouble(*engine, singleClick(300, 100), 22050.0f);
    EXPECT_GT(out.left[124], 0.99);
}

TEST(LongestWindow, NeverRepairsAndOnlyDelays) {
    // Window 1 stops the holds from decaying and the fades from rising: a new engine passes
    // the conditioned input through, delayed by the centre tap's age.
    auto engine = makeEngine();
    engine->setParameter(kParamWindow, 1.0f);
    engine->setParameter(kParamSurface, 0.0f);
    const Stereo in = programme(2000, 9);
    const Stereo out = renderDouble(*engine, in, kRate);
    // The braces list filter, window, threshold, surface and dry/wet. With W = 198 and the centre
    // tap at offset 99, the delay is 198 - 99 = 99 frames.
    const int delay = outputDelay(deriveBlockQuantities({0.5f, 1.0f, 0.5f, 0.0f, 1.0f}, kRate));
    ASSERT_EQ(delay, 99);
    for (std::size_t i = 0; i + delay < in.size(); ++i) {
        // Exact equality holds because a fade of 0 makes the mix 1.0 * centre + 0.0 * filtered,
        // and at Dry/Wet 1 the mix stage is skipped. It also needs programme samples that
        // conditioning leaves alone, so none may be smaller than 1.18e-23 in size.
        ASSERT_EQ(out.left[i + delay], in.left[i]) << i;
        ASSERT_EQ(out.right[i + delay], in.right[i]) << i;
    }
    EXPECT_EQ(Access::state(*engine).window.fadeL, 0.0);
}

TEST(DryWet, ZeroWithoutRepairOutputsExactZeroAndLeavesTheSurfaceMemories) {
    auto engine = makeEngine();
    engine->setParameter(kParamWindow, 1.0f);
    engine->setParameter(kParamDryWet, 0.0f);
    // A marker the run must not disturb: the surface stage is skipped at Dry/Wet 0, even though
    // the surface parameter keeps its default.
    Access::state(*engine).output.surfaceL = 0.125;
    const Stereo out = renderDouble(*engine, programme(1000, 4), kRate);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // With the fades at 0 the repaired signal is the centre sample itself, so centre minus
        // repaired is exactly 0 and not merely small.
        ASSERT_EQ(out.left[i], 0.0);
        ASSERT_EQ(out.right[i], 0.0);
    }
    EXPECT_EQ(Access::state(*engine).output.surfaceL, 0.125);
}

TEST(DryWet, ZeroOutputsWhatTheRepairRemoves) {
    // Fades do not depend on the mix: the removed component plus the repaired signal gives
    // back the delayed input (to rounding).
    const Stereo in = programme(5000, 12);
    auto wet = makeEngine();
    auto removed = makeEngine();
    auto dryDelay = makeEngine();
    // The surface stage would alter the wet output after the repair, and the sum would no longer
    // give back the input. For a click of 1.0 with the fade at 0.4, the wet engine gives about 0.6
    // and the removed one about 0.4.
    wet->setParameter(kParamSurface, 0.0f);
    removed->setParameter(kParamSurface, 0.0f);
    removed->setParameter(kParamDryWet, 0.0f);
    dryDelay->setParameter(kParamDryWet, 0.5f);
    const Stereo a = renderDouble(*wet, in, kRate);
    const Stereo b = renderDouble(*removed, in, kRate);
    double largestRemoved = 0.0;
    // The first 49 outputs come from ring slots not yet written, and i - 49 would wrap around as
    // an unsigned index.
    for (std::size_t i = 49; i < in.size(); ++i) {
        ASSERT_NEAR(a.left[i] + b.left[i], in.left[i - 49], 1e-12) << i;
        largestRemoved = std::fmax(largestRemoved, std::fabs(b.left[i]));
    }
    // Without a repair the removed signal would be zero throughout and the sum above would hold
    // trivially.
    EXPECT_GT(largestRemoved, 0.1) << "the programme's clicks were repaired";
}

// The by-product of one pass equals a second engine's 64-bit output at Dry/Wet 0, and the
// pass's own output is unchanged by producing it.
TEST(DryWet, RemovedComponentByProductMatchesASecondRunAtZero) {
    const Stereo in = programme(7000, 13);
    // Dry/Wet 1 skips the mix stage, 0.5 runs it and 0 outputs the removed component, so the
    // by-product is checked beside all three paths.
    for (const float mix : {1.0f, 0.5f, 0.0f}) {
        auto withRemoved = makeEngine(5, 6);
        auto plain = makeEngine(5, 6);
        auto mixZero = makeEngine(5, 6);
        withRemoved->setParameter(kParamDryWet, mix);
        plain->setParameter(kParamDryWet, mix);
        mixZero->setParameter(kParamDryWet, 0.0f);
        Stereo out{std::vector<double>(in.size()), std::vector<double>(in.size())};
        Stereo removed = out;
        // 7000 frames make 21 blocks of 333 and a last one of 7, so the offsets into the three
        // buffer pairs are tested as well.
        for (std::size_t start = 0; start < in.size(); start += 333) {
            const auto n = static_cast<int32_t>(std::min<std::size_t>(333, in.size() - start));
            const double* inputs[2] = {in.left.data() + start, in.right.data() + start};
            double* outputs[2] = {out.left.data() + start, out.right.data() + start};
            double* removedOut[2] = {removed.left.data() + start, removed.right.data() + start};
            withRemoved->processDoubleWithRemoved(inputs, outputs, removedOut, n, kRate);
        }
        EXPECT_TRUE(sameBits(out, renderDouble(*plain, in, kRate)));
        // The by-product is centre minus repaired, taken before the mix and the surface. Dry/Wet 0
        // outputs the same difference and skips the surface, so the bits agree whatever mix the
        // pass itself uses.
        EXPECT_TRUE(sameBits(removed, renderDouble(*mixZero, in, kRate)));
        // The state is compared with plain and not with mixZero, whose surface memories stay still
        // at Dry/Wet 0 while those of the other two can move.
        EXPECT_TRUE(Access::sameState(*withRemoved, *plain));
    }
}

TEST(DryWet, FloatRoutineGivesTheSameRemovedComponent) {
    Stereo in = programme(5000, 14);
    for (auto* channel : {&in.left, &in.right}) {
        // Rounding to float first gives the 64-bit reference engine the very values the float
        // routine receives; otherwise the removed components could differ in their low bits.
        for (double& x : *channel) x = static_cast<float>(x);
    }
    auto withRemoved = makeEngine(5, 6);
    auto plain = makeEngine(5, 6);
    auto mixZero = makeEngine(5, 6);
    mixZero->setParameter(kParamDryWet, 0.0f);
    std::vector<float> l = toFloat(in.left), r = toFloat(in.right);
    std::vector<float> outL(in.size()), outR(in.size());
    Stereo removed{std::vector<double>(in.size()), std::vector<double>(in.size())};
    const float* inputs[2] = {l.data(), r.data()};
    float* outputs[2] = {outL.data(), outR.data()};
    double* removedOut[2] = {removed.left.data(), removed.right.data()};
    withRemoved->processReplacingWithRemoved(inputs, outputs, removedOut,
                                             static_cast<int32_t>(in.size()), kRate);
    const Stereo expected = renderFloat(*plain, in, kRate);
    EXPECT_TRUE(sameBits(std::vector<double>(outL.begin(), outL.end()), expected.left));
    // The by-product is double and undithered even in the float routine. Both routines step the
    // noise states once a frame, so near-silent samples are replaced by the same noise in both
    // engines.
    EXPECT_TRUE(sameBits(removed, renderDouble(*mixZero, in, kRate)));
}

// The engine treats the channels alike: swapping the inputs of an engine whose two noise
// states are equal swaps the outputs, bit for bit, in both routines.
struct SwapCase {
    const char* name;
    std::array<float, kParamCount> params;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of the struct's raw bytes.
void PrintTo(const SwapCase& c, std::ostream* os) {
    *os << c.name;
}

class ChannelSwap : public ::testing::TestWithParam<SwapCase> {};

Stereo swapped(const Stereo& s) {
    return Stereo{s.right, s.left};
}

TEST_P(ChannelSwap, SwappedInputsGiveSwappedOutputs) {
    const Stereo in = programme(6000, 52);
    for (const bool wide : {false, true}) {
        // The channels have separate noise states, used for conditioning and for dither. Equal
        // seeds are required: with different ones the noise would stay with its channel when the
        // inputs are swapped, and the bits would differ.
        auto straight = makeEngine(0x9E3779B9u, 0x9E3779B9u);
        auto crossed = makeEngine(0x9E3779B9u, 0x9E3779B9u);
        setParameters(*straight, GetParam().params);
        setParameters(*crossed, GetParam().params);
        const Stereo a =
            wide ? renderDouble(*straight, in, kRate) : renderFloat(*straight, in, kRate);
        const Stereo b = wide ? renderDouble(*crossed, swapped(in), kRate)
                              : renderFloat(*crossed, swapped(in), kRate);
        EXPECT_TRUE(sameBits(a, swapped(b))) << (wide ? "64-bit" : "32-bit") << " routine";
    }
}

// The cases reach separate branches: no surface stage, a partial mix, and Dry/Wet 0 in Removed and
// Zero, where the surface stage is skipped.
INSTANTIATE_TEST_SUITE_P(Parameters, ChannelSwap,
                         ::testing::Values(SwapCase{"Default", {0.5f, 0.5f, 0.5f, 0.5f, 1.0f}},
                                           SwapCase{"NoSurface", {0.5f, 0.5f, 0.5f, 0.0f, 1.0f}},
                                           SwapCase{"Heavy", {0.4f, 0.6f, 0.35f, 0.7f, 1.0f}},
                                           SwapCase{"HalfMix", {0.2f, 0.8f, 0.3f, 0.7f, 0.5f}},
                                           SwapCase{"Removed", {0.9f, 0.1f, 0.75f, 0.9f, 0.0f}},
                                           SwapCase{"Zero", {0.0f, 0.0f, 0.0f, 0.0f, 0.0f}}),
                         [](const ::testing::TestParamInfo<SwapCase>& info) {
                             // GoogleTest accepts letters, digits and underscores here and needs
                             // unique names, which limits what a new case may be called.
                             return info.param.name;
                         });

// The same material in one block and in random splits, each block through a randomly chosen
// routine: every sample equals the one-block output of the routine that produced it, and the
// final states agree.
class SplitBlocks : public ::testing::TestWithParam<uint32_t> {};

TEST_P(SplitBlocks, MatchOneBlockWhateverTheSplitAndRoutine) {
    const Stereo source = programme(9000, GetParam());
    Stereo in = source;  // exactly representable as float, so both routines see equal input
    for (std::size_t i = 0; i < in.size(); ++i) {
        in.left[i] = static_cast<float>(in.left[i]);
        in.right[i] = static_cast<float>(in.right[i]);
    }
    auto oneDouble = makeEngine(123, 456);
    auto oneFloat = makeEngine(123, 456);
    const Stereo refDouble = renderDouble(*oneDouble, in, kRate, in.size());
    const Stereo refFloat = renderFloat(*oneFloat, in, kRate, in.size());
    // The split run below switches between the routines, so they must leave equal state: the float
    // routine steps the noise for its dither, the 64-bit one steps it without using it.
    ASSERT_TRUE(Access::sameState(*oneDouble, *oneFloat));

    auto split = makeEngine(123, 456);
    std::mt19937 gen(GetParam());
    std::uniform_int_distribution<int> sizes(1, 700);
    std::vector<float> fl = toFloat(in.left), fr = toFloat(in.right);
    std::size_t start = 0;
    int blocks = 0;
    while (start < in.size()) {
        // A fifth of the draws become single-frame blocks: 35 gives 1 frame, 36 gives 36. The last
        // block is cut to what is left.
        const int choice = sizes(gen);
        const std::size_t n =
            std::min<std::size_t>(in.size() - start, choice % 5 == 0 ? 1 : choice);
        const bool useFloat = gen() % 2 == 0;
        if (useFloat) {
            std::vector<float> ol(n), orr(n);
            const float* inputs[2] = {fl.data() + start, fr.data() + start};
            float* outputs[2] = {ol.data(), orr.data()};
            split->processReplacing(inputs, outputs, static_cast<int32_t>(n), kRate);
            for (std::size_t i = 0; i < n; ++i) {
                ASSERT_EQ(static_cast<double>(ol[i]), refFloat.left[start + i]) << start + i;
                ASSERT_EQ(static_cast<double>(orr[i]), refFloat.right[start + i]) << start + i;
            }
        } else {
            std::vector<double> ol(n), orr(n);
            const double* inputs[2] = {in.left.data() + start, in.right.data() + start};
            double* outputs[2] = {ol.data(), orr.data()};
            split->processDoubleReplacing(inputs, outputs, static_cast<int32_t>(n), kRate);
            for (std::size_t i = 0; i < n; ++i) {
                ASSERT_EQ(ol[i], refDouble.left[start + i]) << start + i;
                ASSERT_EQ(orr[i], refDouble.right[start + i]) << start + i;
            }
        }
        start += n;
        ++blocks;
    }
    // Blocks of 700, the largest size, would need 13 calls for 9000 frames; more than 20 shows
    // that the run was really broken up.
    EXPECT_GT(blocks, 20);
    // Matching one reference is enough, as the two references were shown to agree above.
    EXPECT_TRUE(Access::sameState(*split, *oneDouble));
    EXPECT_TRUE(allFinite(refDouble));
}

INSTANTIATE_TEST_SUITE_P(Seeds, SplitBlocks, ::testing::Values(1u, 2u, 3u, 4u));

// Guard samples around every buffer stay untouched for a table of block sizes.
class GuardedBuffers : public ::testing::TestWithParam<int> {};

// Lays each channel out as 16 guards, the frames, 16 guards. For 7 frames the samples sit at 16 to
// 22 and the rear guard at 23 to 38. It returns void because GoogleTest's ASSERT macros need that;
// a failed one ends the helper early.
template <typename Sample>
void expectGuardsKept(int frames) {
    constexpr int kGuard = 16;
    // Exact in float and double and far outside audio level, so a slot that still equals it was
    // not written.
    const Sample sentinel = static_cast<Sample>(-12345.0);
    const Stereo material = programme(static_cast<std::size_t>(frames), 77);
    std::vector<Sample> in[2], out[2];
    for (int c = 0; c < 2; ++c) {
        in[c].assign(frames + 2 * kGuard, sentinel);
        out[c].assign(frames + 2 * kGuard, sentinel);
        const auto& src = c == 0 ? material.left : material.right;
        for (int i = 0; i < frames; ++i) in[c][kGuard + i] = static_cast<Sample>(src[i]);
    }
    auto engine = makeEngine();
    const Sample* inputs[2] = {in[0].data() + kGuard, in[1].data() + kGuard};
    Sample* outputs[2] = {out[0].data() + kGuard, out[1].data() + kGuard};
    // Later passes start from the ring position the previous one left, so small blocks are also
    // tried away from a new engine's start.
    for (int pass = 0; pass < 3; ++pass) {
        // The pointer types fit just one of the two routines, so the choice has to be made at
        // compile time.
        if constexpr (std::is_same_v<Sample, float>) {
            engine->processReplacing(inputs, outputs, frames, kRate);
        } else {
            engine->processDoubleReplacing(inputs, outputs, frames, kRate);
        }
    }
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < kGuard; ++i) {
            ASSERT_EQ(out[c][i], sentinel);
            ASSERT_EQ(out[c][kGuard + frames + i], sentinel);
            ASSERT_EQ(in[c][i], sentinel);
            ASSERT_EQ(in[c][kGuard + frames + i], sentinel);
        }
        for (int i = 0; i < frames; ++i) {
            ASSERT_TRUE(std::isfinite(out[c][kGuard + i])) << i;
            // A frame still holding the sentinel would mean the routine stopped short.
            ASSERT_NE(out[c][kGuard + i], sentinel) << i;
        }
    }
}

TEST_P(GuardedBuffers, FloatRoutine) {
    expectGuardsKept<float>(GetParam());
}
TEST_P(GuardedBuffers, DoubleRoutine) {
    expectGuardsKept<double>(GetParam());
}

// 99 is one full turn of the ring at the default window; 4099 is more than 41 turns in one call.
INSTANTIATE_TEST_SUITE_P(BlockSizes, GuardedBuffers,
                         ::testing::Values(1, 2, 3, 7, 31, 64, 99, 511, 512, 1024, 4099));

TEST(BlockRoutines, ZeroOrNegativeFramesDoNothingAtAll) {
    auto engine = makeEngine();
    // Gives the engine a history first; on a new engine, a routine that cleared the state could go
    // unnoticed.
    renderDouble(*engine, programme(500, 2), kRate);
    auto before = makeEngine();
    Access::copyState(*engine, *before);
    float fl[4] = {1, 2, 3, 4};
    double dl[4] = {1, 2, 3, 4};
    const float* fin[2] = {fl, fl};
    float* fout[2] = {fl, fl};
    const double* din[2] = {dl, dl};
    double* dout[2] = {dl, dl};
    // The most negative value is included because negating it overflows and converting it to an
    // unsigned count gives a huge one.
    for (int32_t frames : {0, -1, -512, std::numeric_limits<int32_t>::min()}) {
        engine->processReplacing(fin, fout, frames, kRate);
        engine->processDoubleReplacing(din, dout, frames, kRate);
        // Null channel arrays show that the frame count is checked before a pointer is read.
        engine->processReplacing(nullptr, nullptr, frames, kRate);
        engine->processDoubleReplacing(nullptr, nullptr, frames, kRate);
    }
    EXPECT_TRUE(Access::sameState(*engine, *before));
    EXPECT_EQ(fl[0], 1.0f);
    EXPECT_EQ(dl[3], 4.0);
}

TEST(BlockRoutines, InPlaceAndCrossedBuffersMatchSeparateOnes) {
    const Stereo in = programme(3000, 21);
    auto separate = makeEngine();
    const Stereo expected = renderDouble(*separate, in, kRate, 256);

    // Outputs written over the inputs, and written crossed (left output over right input).
    for (const bool crossed : {false, true}) {
        auto engine = makeEngine();
        Stereo buffers = in;
        for (std::size_t start = 0; start < in.size(); start += 256) {
            const auto n = static_cast<int32_t>(std::min<std::size_t>(256, in.size() - start));
            double* l = buffers.left.data() + start;
            double* r = buffers.right.data() + start;
            const double* inputs[2] = {l, r};
            // Crossed, the left output lands on the right input of the same frame. The match needs
            // both inputs of a frame read before either output is stored, and no input of a later
            // frame overwritten early.
            double* outputs[2] = {crossed ? r : l, crossed ? l : r};
            engine->processDoubleReplacing(inputs, outputs, n, kRate);
        }
        EXPECT_TRUE(sameBits(crossed ? buffers.right : buffers.left, expected.left));
        EXPECT_TRUE(sameBits(crossed ? buffers.left : buffers.right, expected.right));
    }

    auto floatSeparate = makeEngine();
    const Stereo floatExpected = renderFloat(*floatSeparate, in, kRate, 256);
    auto engine = makeEngine();
    std::vector<float> l = toFloat(in.left), r = toFloat(in.right);
    for (std::size_t start = 0; start < in.size(); start += 256) {
        const auto n = static_cast<int32_t>(std::min<std::size_t>(256, in.size() - start));
        const float* inputs[2] = {l.data() + start, r.data() + start};
        float* outputs[2] = {l.data() + start, r.data() + start};
        engine->processReplacing(inputs, outputs, n, kRate);
    }
    EXPECT_TRUE(sameBits(std::vector<double>(l.begin(), l.end()), floatExpected.left));
    EXPECT_TRUE(sameBits(std::vector<double>(r.begin(), r.end()), floatExpected.right));
}

// A new engine writes at slot 1. With window 0 the length is below 1, so the position moves to 2
// and wraps to 0; after that a write goes to 0 and the step to 1 wraps back. So 0.1 stays in slot
// 1, while 0.2, 0.3 and 0.4 overwrite one another in slot 0.
TEST(HistoryRing, SmallestWindowWritesAtOneThenAlwaysAtZero) {
    auto engine = makeEngine();
    engine->setParameter(kParamWindow, 0.0f);
    std::vector<double> ramp = {0.1, 0.2, 0.3, 0.4};
    for (std::size_t i = 0; i < ramp.size(); ++i) {
        renderDouble(*engine, Stereo{{ramp[i]}, {ramp[i]}}, kRate, 1);
        EXPECT_EQ(Access::state(*engine).window.index, 0);
    }
    EXPECT_EQ(Access::state(*engine).rings.dryL[1], 0.1);
    EXPECT_EQ(Access::state(*engine).rings.dryL[0], 0.4);
    EXPECT_EQ(Access::state(*engine).rings.dryL[2], 0.0);
}

TEST(HistoryRing, CyclesThroughZeroToWindowLength) {
    auto engine = makeEngine();
    // Three turns of 99 slots, so a position running past W on a later turn would show in the
    // maximum.
    const Stereo in = programme(99 * 3, 8);
    std::vector<int> seen;
    for (std::size_t i = 0; i < in.size(); ++i) {
        renderDouble(*engine, Stereo{{in.left[i]}, {in.right[i]}}, kRate, 1);
        // Records the position after the frame. Frame 0 writes slot 1 and leaves 2; frame 97
        // writes slot 98, and the step to 99 wraps to 0.
        seen.push_back(Access::state(*engine).window.index);
    }
    EXPECT_EQ(seen[0], 2);
    EXPECT_EQ(seen[96], 98);
    EXPECT_EQ(seen[97], 0);
    EXPECT_EQ(seen[98], 1);
    EXPECT_EQ(*std::max_element(seen.begin(), seen.end()), 98);
    EXPECT_EQ(Access::state(*engine).rings.dryL[99], 0.0) << "never written with W = 98";
}

TEST(HistoryRing, ShrinkingWindowWritesAtTheOldPositionThenWraps) {
    auto engine = makeEngine();
    engine->setParameter(kParamWindow, 1.0f);  // W = 198
    renderDouble(*engine, programme(149, 3), kRate);
    // 149 frames from a new engine fill slots 1 to 149 and leave the position past the shorter W
    // set next.
    ASSERT_EQ(Access::state(*engine).window.index, 150);
    engine->setParameter(kParamWindow, 0.5f);  // W = 98
    // The write comes before the wrap check, so this frame still lands in slot 150; then 151 > 98
    // resets the position. The rings must therefore have room for the longest window, not just the
    // current one.
    renderDouble(*engine, Stereo{{0.75}, {0.75}}, kRate, 1);
    EXPECT_EQ(Access::state(*engine).rings.dryL[150], 0.75);
    EXPECT_EQ(Access::state(*engine).window.index, 0);
}

}  // namespace
}  // namespace quillmere::testing
