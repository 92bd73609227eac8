// Creating a Quillmere when memory runs out, and the storage it lives in. This program links
// the replaced global allocation functions: they can be told to fail after a number of
// allocations, and they fill what they hand out with a pattern, so that storage which the
// creation forgot to clear would show.
#include <gtest/gtest.h>

#include <cstdint>

#include "plugin/quillmere.hpp"
#include "tests/support/allocation_hooks.hpp"

namespace quillmere::testing {
namespace {

intptr_t silentHost(AEffect*, int32_t, int32_t, intptr_t, void*, float) {
    return 0;
}

struct Limit {
    explicit Limit(long n) { limitAllocations(n); }
    ~Limit() { limitAllocations(-1); }
};

TEST(Creation, GivesNullWhenMemoryRunsOutAndNeedsOneAllocation) {
    // With no allocation allowed, creation must give null and leave nothing allocated (the
    // leak check at exit watches); the object's storage is its only allocation.
    int failures = 0;
    long needed = -1;
    for (long n = 0; n <= 16 && needed < 0; ++n) {
        vst24::AudioEffect* effect = nullptr;
        {
            Limit limit(n);
            effect = quillmere::createEffectInstance(silentHost);
        }
        if (effect == nullptr) {
            ++failures;
            continue;
        }
        needed = n;
        AEffect* e = effect->getAeffect();
        EXPECT_EQ(e->uniqueID, 0x716C6D72);
        char capability[] = "x2in2out";
        EXPECT_EQ(e->dispatcher(e, effCanDo, 0, 0, capability, 0.0f), 1);
        EXPECT_EQ(e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f), 1);
    }
    EXPECT_EQ(needed, 1);
    EXPECT_EQ(failures, 1);
}

TEST(Creation, TheObjectLivesInZeroFilledStorage) {
    vst24::AudioEffect* effect = quillmere::createEffectInstance(silentHost);
    ASSERT_NE(effect, nullptr);
    // Whatever the constructors leave alone (padding, unused tails) is zero, not the
    // allocator's pattern.
    const auto* bytes = reinterpret_cast<const unsigned char*>(effect);
    int patternWords = 0;
    for (std::size_t i = 0; i + 4 <= sizeof(quillmere::Quillmere); i += 4) {
        if (bytes[i] == kAllocationFill && bytes[i + 1] == kAllocationFill &&
            bytes[i + 2] == kAllocationFill && bytes[i + 3] == kAllocationFill) {
            ++patternWords;
        }
    }
    EXPECT_EQ(patternWords, 0);
    AEffect* e = effect->getAeffect();
    EXPECT_EQ(e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f), 1);
}

}  // namespace
}  // namespace quillmere::testing
