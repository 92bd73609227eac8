// Creating Quillmere Interpolate when memory runs out, and its block routines, which never
// allocate. This program links the replaced global allocation functions.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "plugin_interpolate/quillmere_interpolate.hpp"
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

// Whatever allocation fails, creation gives null and leaves nothing allocated (the leak
// check at exit watches); given enough, it gives an effect.
TEST(InterpolateCreation, GivesNullWhenMemoryRunsOut) {
    long needed = -1;
    int failures = 0;
    for (long n = 0; n <= 400 && needed < 0; ++n) {
        vst24::AudioEffect* effect = nullptr;
        {
            Limit limit(n);
            effect = interpolate::createEffectInstance(silentHost);
        }
        if (effect == nullptr) {
            ++failures;
            continue;
        }
        needed = n;
        AEffect* e = effect->getAeffect();
        EXPECT_EQ(e->uniqueID, 0x716C6D69);
        EXPECT_GT(e->initialDelay, 0);
        EXPECT_EQ(e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f), 1);
    }
    EXPECT_GT(needed, 1);
    EXPECT_EQ(failures, needed);
}

// Neither the block routines nor setParameter allocate, whatever the parameter: a change of
// the repair's settings is built by the effect's builder thread (or the host's idle call),
// whose allocations are not the calling thread's.
TEST(InterpolateCreation, TheBlockRoutinesAndSetParameterNeverAllocate) {
    vst24::AudioEffect* effect = interpolate::createEffectInstance(silentHost);
    ASSERT_NE(effect, nullptr);
    AEffect* e = effect->getAeffect();
    e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, 44100.0f);
    e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);
    std::vector<float> l(4096), r(4096);
    std::vector<double> dl(4096), dr(4096);
    // The counter sees an allocation made while it counts.
    startCountingAllocationsOnThisThread();
    auto probe = std::make_unique<std::vector<float>>(l);
    ASSERT_GE(stopCountingAllocationsOnThisThread(), 1);
    ASSERT_EQ(probe->size(), 4096u);
    long allocations = 0, setting = 0;
    for (int block = 0; block < 40; ++block) {
        for (int i = 0; i < 4096; ++i) {
            l[i] = r[i] = static_cast<float>(0.3 * std::sin(0.01 * (block * 4096 + i)) +
                                             (i % 997 == 0 ? 0.7 : 0.0));
            dl[i] = dr[i] = l[i];
        }
        // Between blocks, as a host's automation does on the audio thread: the length limit
        // (a new repair with another latency), the threshold, link, listen, bypass.
        if (block % 5 == 2) {
            startCountingAllocationsOnThisThread();
            e->setParameter(e, block % 4, (block % 3) / 2.0f);
            if (block == 12) e->setParameter(e, 4, 1.0f);
            setting += stopCountingAllocationsOnThisThread();
        }
        // The new repair built before this block, so that the block takes it over.
        if (block % 5 == 3) e->dispatcher(e, effEditIdle, 0, 0, nullptr, 0.0f);
        float* io[2] = {l.data(), r.data()};
        double* dio[2] = {dl.data(), dr.data()};
        const int n = 1 + (block * 733) % 4096;
        startCountingAllocationsOnThisThread();
        if (block % 2 == 0) {
            e->processReplacing(e, io, io, n);
        } else {
            e->processDoubleReplacing(e, dio, dio, n);
        }
        allocations += stopCountingAllocationsOnThisThread();
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(setting, 0);
    EXPECT_EQ(e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f), 1);
}

}  // namespace
}  // namespace quillmere::testing
