// The side stack: a routine runs on it in slices, keeping its own floating-point control
// state apart from the caller's; on Windows the thread's stack bounds follow the stack in
// use, so that exception dispatch (which checks every frame against them) works on it.
#include "interpolate_effect/side_stack.hpp"

#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>
#include <stdexcept>
#include <vector>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0602  // GetCurrentThreadStackLimits
#include <windows.h>
#endif

namespace quillmere::testing {
namespace {

using interpolate::SideStack;

// A third as the arithmetic rounds it where it runs (the operands are read at run time).
double third() {
    volatile double one = 1.0, three = 3.0;
    return one / three;
}

struct Steps {
    SideStack* side = nullptr;
    std::vector<int> seen;
    double third = 0.0;
};

void countInSlices(void* context) {
    auto* s = static_cast<Steps*>(context);
    s->third = third();
    for (int i = 0; i < 3; ++i) {
        s->seen.push_back(i);
        s->side->suspend();
    }
}

TEST(SideStack, RunsARoutineInSlicesWithItsOwnRounding) {
    if (!SideStack::supported()) GTEST_SKIP() << "no side stack on this target";
    Steps steps;
    SideStack side(64 * 1024, &countInSlices, &steps);
    steps.side = &side;
    steps.seen.reserve(8);
    ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
    for (int slice = 1; slice <= 3; ++slice) {
        side.resume();
        EXPECT_GT(third(), 1.0 / 3.0) << "the caller's rounding, after slice " << slice;
        EXPECT_EQ(steps.seen.size(), static_cast<std::size_t>(slice));
        EXPECT_FALSE(side.finished());
    }
    side.resume();
    std::fesetround(FE_TONEAREST);
    EXPECT_TRUE(side.finished());
    EXPECT_EQ(steps.seen, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(steps.third, 1.0 / 3.0);  // rounded to nearest
}

#if defined(_WIN32)
// The thread's stack as its TIB has it: StackLimit and StackBase (what stack probes check),
// the lowest address of its reservation (DeallocationStack, as the system reports it), and
// where a local of the caller lies.
struct Bounds {
    uintptr_t limit = 0, base = 0, reserved = 0, local = 0;
    bool caught = false;
};

[[gnu::noinline]] Bounds tibBounds() {
    Bounds b;
#if defined(__x86_64__)
    asm volatile("movq %%gs:0x10, %0\n\tmovq %%gs:0x08, %1" : "=r"(b.limit), "=r"(b.base));
#else
    asm volatile("movl %%fs:8, %0\n\tmovl %%fs:4, %1" : "=r"(b.limit), "=r"(b.base));
#endif
    ULONG_PTR low = 0, high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    b.reserved = low;
    volatile int here = 0;
    b.local = reinterpret_cast<uintptr_t>(&here);
    return b;
}

void throwAndCatch(void* context) {
    auto* b = static_cast<Bounds*>(context);
    *b = tibBounds();
    try {
        throw std::runtime_error("unwound on the side stack");
    } catch (const std::runtime_error&) {
        b->caught = true;
    }
}

TEST(SideStack, TheThreadsStackBoundsAreTheStackInUse) {
    Bounds inside;
    const std::size_t bytes = 256 * 1024;
    SideStack side(bytes, &throwAndCatch, &inside);
    const Bounds before = tibBounds();
    side.resume();
    const Bounds after = tibBounds();
    ASSERT_TRUE(side.finished());
    EXPECT_TRUE(inside.caught);
    EXPECT_LT(inside.limit, inside.local);
    EXPECT_LT(inside.local, inside.base);
    EXPECT_EQ(inside.base - inside.limit, bytes);
#if defined(__x86_64__)
    EXPECT_EQ(inside.reserved, inside.limit);
#endif
    EXPECT_FALSE(before.limit <= inside.local && inside.local < before.base);
    EXPECT_EQ(after.limit, before.limit);
    EXPECT_EQ(after.base, before.base);
    EXPECT_EQ(after.reserved, before.reserved);
}
#endif

}  // namespace
}  // namespace quillmere::testing
