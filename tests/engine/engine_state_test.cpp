/*
 * Checks what a new engine holds and how its parameters and noise seeds behave. The seed tests
 * seed the C library's rand, collect the draws the constructor should make, then seed it again
 * with the same value so that the engine draws those numbers itself. That order matters, because
 * rand's sequence is shared by the whole process and each draw moves it on. The parameter tests go
 * through setParameter and getParameter alone.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <limits>

#include "test_support.hpp"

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
    // The ring starts writing at slot 1, not 0; the HistoryRing tests count their positions from
    // here.
    EXPECT_EQ(Access::historyIndex(*engine), 1);
    for (int i = 0; i < kHistorySize; ++i) {
        ASSERT_EQ(Access::dryL(*engine)[i], 0.0);
        ASSERT_EQ(Access::dryR(*engine)[i], 0.0);
        ASSERT_EQ(Access::filteredL(*engine)[i], 0.0);
        ASSERT_EQ(Access::filteredR(*engine)[i], 0.0);
        ASSERT_EQ(Access::envelope(*engine)[i], 0.0);
    }
    for (int k = 0; k < kCascadeSize; ++k) {
        ASSERT_EQ(Access::cascadeAL(*engine)[k], 0.0);
        ASSERT_EQ(Access::cascadeBL(*engine)[k], 0.0);
        ASSERT_EQ(Access::cascadeAR(*engine)[k], 0.0);
        ASSERT_EQ(Access::cascadeBR(*engine)[k], 0.0);
        ASSERT_EQ(Access::envelopeCascade(*engine)[k], 0.0);
    }
    EXPECT_EQ(Access::holdL(*engine), 0.0);
    EXPECT_EQ(Access::holdR(*engine), 0.0);
    EXPECT_EQ(Access::fadeL(*engine), 0.0);
    EXPECT_EQ(Access::fadeR(*engine), 0.0);
    EXPECT_EQ(Access::surfaceL(*engine), 0.0);
    EXPECT_EQ(Access::surfaceR(*engine), 0.0);
}

TEST(EngineConstruction, SeedsAreNegatedDrawsLeftFirstAndContinueTheSequence) {
    std::srand(42);
    uint32_t draws[4];
    for (auto& d : draws) d = nextDraw();
    // The constructor discards a draw of zero, which would shift the later draws against the seeds
    // compared below.
    for (uint32_t d : draws) ASSERT_NE(d, 0u) << "pick another fixture seed";

    std::srand(42);
    auto first = std::make_unique<ProcessingEngine>();
    auto second = std::make_unique<ProcessingEngine>();
    // Unsigned subtraction wraps modulo 2^32: a draw of 1 gives 0xFFFFFFFF and a draw of 32767
    // gives 0xFFFF8001.
    EXPECT_EQ(Access::seedL(*first), 0u - draws[0]);
    EXPECT_EQ(Access::seedR(*first), 0u - draws[1]);
    EXPECT_EQ(Access::seedL(*second), 0u - draws[2]);
    EXPECT_EQ(Access::seedR(*second), 0u - draws[3]);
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
    EXPECT_EQ(Access::seedL(*drawn), expected.left);
    EXPECT_EQ(Access::seedR(*drawn), expected.right);
    // Handing over the same two seeds must give the same carried state as drawing them, so the two
    // constructors may differ in nothing else.
    auto given = std::make_unique<ProcessingEngine>(expected);
    EXPECT_TRUE(Access::sameState(*drawn, *given));
    for (int i = 0; i < kParamCount; ++i) EXPECT_EQ(given->getParameter(i), kParamDefaults[i]);
}

TEST(EngineConstruction, GivenSeedsAreTakenAsTheyAre) {
    // No draw can produce 3, since negated draws start at 0xFFFF8001; it shows that given seeds
    // are neither negated nor limited to that range.
    auto engine = std::make_unique<ProcessingEngine>(NoiseSeeds{3, 0xFFFFFFFFu});
    EXPECT_EQ(Access::seedL(*engine), 3u);
    EXPECT_EQ(Access::seedR(*engine), 0xFFFFFFFFu);
}

TEST(EngineConstruction, ADrawOfZeroIsDiscarded) {
    unsigned fixture = 1;
    // Looks for a seed whose first draw is zero. The loop has no upper bound and relies on rand
    // having such a seed.
    for (;; ++fixture) {
        std::srand(fixture);
        if (nextDraw() == 0) break;
    }
    // These continue the sequence after the zero, so they are the draws the constructor should
    // settle on.
    const uint32_t second = nextDraw();
    const uint32_t third = nextDraw();
    ASSERT_NE(second, 0u);
    ASSERT_NE(third, 0u);

    std::srand(fixture);
    auto engine = std::make_unique<ProcessingEngine>();
    EXPECT_EQ(Access::seedL(*engine), 0u - second);
    EXPECT_EQ(Access::seedR(*engine), 0u - third);
}

TEST(EngineConstruction, EverySeedLiesInTheAcceptedRange) {
    for (int i = 0; i < 200; ++i) {
        auto engine = std::make_unique<ProcessingEngine>();
        for (uint32_t seed : {Access::seedL(*engine), Access::seedR(*engine)}) {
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

}  // namespace
}  // namespace quillmere::testing
