#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include "engine/staged_pass.hpp"
#include "tests/engine/test_support.hpp"

namespace quillmere::testing {
namespace {

// Keeps the low 15 bits, so a draw lies in 0 to 32767 even where rand returns more, as glibc's
// does.
uint32_t nextDraw() {
    return static_cast<uint32_t>(std::rand()) & 0x7FFFu;
}

TEST(EngineConstruction, DefaultsAndZeroedState) {
    auto engine = std::make_unique<ProcessingEngine>();
    const float expected[] = {0.5f, 0.5f, 0.5f, 0.5f, 1.0f};
    for (int i = 0; i < kParamCount; ++i) EXPECT_EQ(engine->getParameter(i), expected[i]);
    EXPECT_EQ(Access::state(*engine).window.index, 1);
    for (int i = 0; i < kHistorySize; ++i) {
        ASSERT_EQ(Access::state(*engine).rings.dryL[i], 0.0);
        ASSERT_EQ(Access::state(*engine).rings.dryR[i], 0.0);
        ASSERT_EQ(Access::state(*engine).rings.filteredL[i], 0.0);
        ASSERT_EQ(Access::state(*engine).rings.filteredR[i], 0.0);
        ASSERT_EQ(Access::state(*engine).rings.envelope[i], 0.0);
    }
    for (int k = 0; k < kCascadeSections; ++k) {
        ASSERT_EQ(Access::state(*engine).cascades.aL[k], 0.0);
        ASSERT_EQ(Access::state(*engine).cascades.bL[k], 0.0);
        ASSERT_EQ(Access::state(*engine).cascades.aR[k], 0.0);
        ASSERT_EQ(Access::state(*engine).cascades.bR[k], 0.0);
        ASSERT_EQ(Access::state(*engine).cascades.envelope[k], 0.0);
    }
    EXPECT_EQ(Access::state(*engine).window.holdL, 0.0);
    EXPECT_EQ(Access::state(*engine).window.holdR, 0.0);
    EXPECT_EQ(Access::state(*engine).window.fadeL, 0.0);
    EXPECT_EQ(Access::state(*engine).window.fadeR, 0.0);
    EXPECT_EQ(Access::state(*engine).output.surfaceL, 0.0);
    EXPECT_EQ(Access::state(*engine).output.surfaceR, 0.0);
}

TEST(EngineConstruction, SeedsAreNegatedDrawsLeftFirstAndContinueTheSequence) {
    std::srand(42);
    uint32_t draws[4];
    for (auto& d : draws) d = nextDraw();
    for (uint32_t d : draws) ASSERT_NE(d, 0u) << "pick another fixture seed";

    std::srand(42);
    auto first = std::make_unique<ProcessingEngine>();
    auto second = std::make_unique<ProcessingEngine>();
    EXPECT_EQ(Access::state(*first).output.noise.left, 0u - draws[0]);
    EXPECT_EQ(Access::state(*first).output.noise.right, 0u - draws[1]);
    EXPECT_EQ(Access::state(*second).output.noise.left, 0u - draws[2]);
    EXPECT_EQ(Access::state(*second).output.noise.right, 0u - draws[3]);
}

// The renderer's engines use kFirstInstanceSeeds instead of drawing: they must be the states a
// plug-in instance draws first in a new process (glibc's rand, unseeded or seeded with 1).
// Pinned to glibc's rand, whose first draws the constant records. Elsewhere (msvcrt's rand
// draws other numbers) the seeds are the platform's own first two draws, negated.
NoiseSeeds firstInstanceSeeds() {
    if (kGlibc) return kFirstInstanceSeeds;
    std::srand(1);
    const uint32_t left = 0u - nextDraw();
    const uint32_t right = 0u - nextDraw();
    return {left, right};
}

TEST(EngineConstruction, FirstInstanceSeedsAreTheDrawsAfterSrandOne) {
    const NoiseSeeds expected = firstInstanceSeeds();
    std::srand(1);
    auto drawn = std::make_unique<ProcessingEngine>();
    EXPECT_EQ(Access::state(*drawn).output.noise.left, expected.left);
    EXPECT_EQ(Access::state(*drawn).output.noise.right, expected.right);
    auto given = std::make_unique<ProcessingEngine>(expected);
    EXPECT_TRUE(Access::sameState(*drawn, *given));
    for (int i = 0; i < kParamCount; ++i) EXPECT_EQ(given->getParameter(i), kParamDefaults[i]);
}

TEST(EngineConstruction, GivenSeedsAreTakenAsTheyAre) {
    auto engine = std::make_unique<ProcessingEngine>(NoiseSeeds{3, 0xFFFFFFFFu});
    EXPECT_EQ(Access::state(*engine).output.noise.left, 3u);
    EXPECT_EQ(Access::state(*engine).output.noise.right, 0xFFFFFFFFu);
}

TEST(EngineConstruction, ADrawOfZeroIsDiscarded) {
    unsigned fixture = 1;
    for (;; ++fixture) {
        std::srand(fixture);
        if (nextDraw() == 0) break;
    }
    const uint32_t second = nextDraw();
    const uint32_t third = nextDraw();
    ASSERT_NE(second, 0u);
    ASSERT_NE(third, 0u);

    std::srand(fixture);
    auto engine = std::make_unique<ProcessingEngine>();
    EXPECT_EQ(Access::state(*engine).output.noise.left, 0u - second);
    EXPECT_EQ(Access::state(*engine).output.noise.right, 0u - third);
}

TEST(EngineConstruction, EverySeedLiesInTheAcceptedRange) {
    for (int i = 0; i < 200; ++i) {
        auto engine = std::make_unique<ProcessingEngine>();
        for (uint32_t seed : {Access::state(*engine).output.noise.left,
                              Access::state(*engine).output.noise.right}) {
            EXPECT_GE(seed, 0xFFFF8001u);
        }
    }
}

TEST(EngineParameters, StoredAndReadBackUnchanged) {
    auto engine = makeEngine();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float values[] = {1.5f, -0.25f, nan, -0.0f, 3.0e38f};
    for (int i = 0; i < kParamCount; ++i) {
        engine->setParameter(i, values[i]);
        // Compares bits because NaN is unequal to itself, and because -0.0f equals 0.0f and would
        // hide a lost sign.
        EXPECT_EQ(std::bit_cast<uint32_t>(engine->getParameter(i)),
                  std::bit_cast<uint32_t>(values[i]))
            << "index " << i;
    }
}

TEST(EngineParameters, IndicesOutsideTheRangeAreIgnoredAndReadAsZero) {
    auto engine = makeEngine();
    for (int index : {5, -1, 1000, std::numeric_limits<int>::min()}) {
        engine->setParameter(index, 0.3f);
        EXPECT_EQ(engine->getParameter(index), 0.0f);
    }
    // A write through a bad index must not have landed in one of the real parameters either.
    for (int i = 0; i < kParamCount; ++i) {
        EXPECT_EQ(engine->getParameter(i), i == kParamDryWet ? 1.0f : 0.5f);
    }
}

// A pass takes every carried part in and gives every part back: a pass over no frames leaves
// each byte of a state full of arbitrary bits as it was.
TEST(CarriedState, APassOverNoFramesGivesEveryBitBack) {
    auto engine = makeEngine();
    CarriedState& state = Access::state(*engine);
    auto* bytes = reinterpret_cast<unsigned char*>(&state);
    Xorshift gen(5);
    for (std::size_t i = 0; i < sizeof(CarriedState); ++i) {
        bytes[i] = static_cast<unsigned char>(gen.next() | 1u);
    }
    const auto before = std::make_unique<CarriedState>(state);
    StagedPass pass(*engine, 44100.0f);
    pass.finish();
    EXPECT_TRUE(Access::sameState(state, *before));
}

// Material for the block-boundary test: frequent clicks on both channels, so that holds and
// fades are up at most frames, and a stretch of silence, where conditioning reads the noise
// states.
Stereo boundaryMaterial() {
    Stereo in = programme(600, 11, 0.3, 30);
    for (std::size_t i = 250; i < 300; ++i) in.left[i] = in.right[i] = 0.0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        in.left[i] = static_cast<float>(in.left[i]);
        in.right[i] = static_cast<float>(in.right[i]);
    }
    return in;
}

template <typename Sample>
void process(ProcessingEngine& engine, const std::vector<Sample>& left,
             const std::vector<Sample>& right, std::vector<Sample>& outL, std::vector<Sample>& outR,
             std::size_t start, std::size_t end) {
    const Sample* in[2] = {left.data() + start, right.data() + start};
    Sample* out[2] = {outL.data() + start, outR.data() + start};
    const auto n = static_cast<int32_t>(end - start);
    if constexpr (std::is_same_v<Sample, float>) {
        engine.processReplacing(in, out, n, 44100.0f);
    } else {
        engine.processDoubleReplacing(in, out, n, 44100.0f);
    }
}

// The material in one block and in two, split at every frame: the same output bits and the
// same carried state at the end, so no part of the state is lost or stale across a block.
template <typename Sample>
void expectEverySplitLikeOneBlock() {
    const Stereo material = boundaryMaterial();
    const std::vector<Sample> left(material.left.begin(), material.left.end());
    const std::vector<Sample> right(material.right.begin(), material.right.end());
    const std::size_t frames = left.size();
    const std::array<float, kParamCount> params = {0.5f, 0.7f, 0.3f, 0.6f, 0.7f};

    auto whole = makeEngine(123, 456);
    setParameters(*whole, params);
    std::vector<Sample> wholeL(frames), wholeR(frames);
    process(*whole, left, right, wholeL, wholeR, 0, frames);

    int fadingL = 0, fadingR = 0;
    for (std::size_t split = 1; split < frames; ++split) {
        auto parts = makeEngine(123, 456);
        setParameters(*parts, params);
        std::vector<Sample> outL(frames), outR(frames);
        process(*parts, left, right, outL, outR, 0, split);
        const WindowState& window = Access::state(*parts).window;
        fadingL += window.fadeL > 0.0 ? 1 : 0;
        fadingR += window.fadeR > 0.0 ? 1 : 0;
        process(*parts, left, right, outL, outR, split, frames);
        for (std::size_t i = 0; i < frames; ++i) {
            ASSERT_EQ(outL[i], wholeL[i]) << "split at " << split << ", frame " << i;
            ASSERT_EQ(outR[i], wholeR[i]) << "split at " << split << ", frame " << i;
        }
        ASSERT_TRUE(Access::sameState(*parts, *whole)) << "split at " << split;
    }
    // The fixture is only as strong as the state it carries over the boundaries.
    EXPECT_GT(fadingL, static_cast<int>(frames) / 4);
    EXPECT_GT(fadingR, static_cast<int>(frames) / 4);
    EXPECT_NE(Access::state(*whole).output.surfaceL, 0.0);
}

TEST(CarriedState, EveryPartCrossesABlockBoundaryInTheFloatRoutine) {
    expectEverySplitLikeOneBlock<float>();
}

TEST(CarriedState, EveryPartCrossesABlockBoundaryInTheDoubleRoutine) {
    expectEverySplitLikeOneBlock<double>();
}

}  // namespace
}  // namespace quillmere::testing
