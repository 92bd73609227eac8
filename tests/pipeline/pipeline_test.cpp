// The pipeline: every item through every stage in stream order with what the stages before
// wrote, the source held back by the last stage, and a failure anywhere ending the run.
#include "pipeline/pipeline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quillmere::testing {
namespace {

using namespace quillmere::pipeline;

struct Shape {
    std::size_t slots;
    std::size_t stages;  // after the source
};

void PrintTo(const Shape& s, std::ostream* os) {
    *os << s.slots << " slots, " << s.stages << " stages";
}

class Handover : public ::testing::TestWithParam<Shape> {};

// Each slot carries an item number and a running value; each stage checks what the stage
// before it left and adds its own step. Every stage also logs the items it sees.
TEST_P(Handover, EveryItemPassesEveryStageInOrder) {
    const Shape shape = GetParam();
    constexpr uint64_t kItems = 2000;
    struct Slot {
        uint64_t item = 0;
        uint64_t value = 0;
        std::vector<uint64_t> payload;  // written by the source, read by every stage
    };
    std::vector<Slot> slots(shape.slots);
    uint64_t next = 0;
    const Source source = [&](std::size_t s) {
        if (next == kItems) return false;
        slots[s].item = next;
        slots[s].value = next * 100;
        slots[s].payload.assign(16, next);
        ++next;
        return true;
    };
    std::vector<std::vector<uint64_t>> seen(shape.stages);
    std::vector<std::string> faults(shape.stages);
    std::vector<Stage> stages;
    for (std::size_t st = 0; st < shape.stages; ++st) {
        stages.push_back([&, st](std::size_t s) {
            Slot& slot = slots[s];
            if (slot.value != slot.item * 100 + st ||
                slot.payload != std::vector<uint64_t>(16, slot.item)) {
                faults[st] = "item " + std::to_string(slot.item) + " arrived incomplete";
            }
            ++slot.value;
            seen[st].push_back(slot.item);
        });
    }
    EXPECT_EQ(run(shape.slots, source, stages), kItems);
    for (std::size_t st = 0; st < shape.stages; ++st) {
        EXPECT_EQ(faults[st], "") << "stage " << st;
        ASSERT_EQ(seen[st].size(), kItems) << "stage " << st;
        for (uint64_t k = 0; k < kItems; ++k) ASSERT_EQ(seen[st][k], k) << "stage " << st;
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, Handover,
                         ::testing::Values(Shape{1, 0}, Shape{1, 1}, Shape{1, 3}, Shape{2, 2},
                                           Shape{4, 1}, Shape{4, 3}, Shape{3, 5}));

TEST(Handover, EmptyStreamCallsNoStage) {
    std::atomic<int> calls{0};
    const Stage count = [&](std::size_t) { ++calls; };
    EXPECT_EQ(run(2, [](std::size_t) { return false; }, {count, count}), 0u);
    EXPECT_EQ(calls.load(), 0);
}

TEST(Handover, NoSlotsIsRefused) {
    EXPECT_THROW(run(0, [](std::size_t) { return false; }, {}), std::invalid_argument);
}

// A slow last stage: the source runs ahead by the number of slots and no further.
TEST(BackPressure, SourceStaysWithinTheSlotsOfTheLastStage) {
    constexpr std::size_t kSlots = 3;
    std::atomic<uint64_t> lastDone{0};
    uint64_t produced = 0;
    uint64_t mostAhead = 0;
    const Source source = [&](std::size_t) {
        if (produced == 60) return false;
        ++produced;  // items filled and not yet through the last stage, this one included:
        mostAhead = std::max(mostAhead, produced - lastDone.load());
        return true;
    };
    const Stage middle = [](std::size_t) {};
    const Stage slow = [&](std::size_t) {
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        ++lastDone;
    };
    EXPECT_EQ(run(kSlots, source, {middle, slow}), 60u);
    EXPECT_EQ(mostAhead, kSlots) << "the source filled every free slot, and only those";
}

struct FailureCase {
    const char* name;
    int failingStage;  // -1: the source
    uint64_t atItem;
};

class Failure : public ::testing::TestWithParam<FailureCase> {};

// One stage throws at one item; the run ends (no stage waits forever), rethrows that
// error, and no stage after the failing one sees that item or any later one.
TEST_P(Failure, AnyStageEndsTheRun) {
    const FailureCase c = GetParam();
    constexpr int kStages = 3;
    std::vector<uint64_t> itemOf(4);
    std::vector<std::atomic<uint64_t>> highest(kStages);
    for (auto& h : highest) h = 0;
    uint64_t next = 0;
    const Source source = [&](std::size_t s) {
        if (c.failingStage == -1 && next == c.atItem) throw std::runtime_error("source failed");
        itemOf[s] = next++;
        return true;  // endless: only the failure ends the run
    };
    std::vector<Stage> stages;
    for (int st = 0; st < kStages; ++st) {
        stages.push_back([&, st](std::size_t s) {
            if (st == c.failingStage && itemOf[s] == c.atItem) {
                throw std::runtime_error("stage " + std::to_string(st) + " failed");
            }
            highest[st] = std::max(highest[st].load(), itemOf[s] + 1);
        });
    }
    const std::string expected = c.failingStage == -1
                                     ? "source failed"
                                     : "stage " + std::to_string(c.failingStage) + " failed";
    try {
        run(4, source, stages);
        FAIL() << "the run ended without the error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), expected);
    }
    for (int st = std::max(c.failingStage, 0); st < kStages; ++st) {
        EXPECT_LE(highest[st].load(), c.atItem) << "stage " << st << " went past the failure";
    }
}

INSTANTIATE_TEST_SUITE_P(Stages, Failure,
                         ::testing::Values(FailureCase{"SourceAtOnce", -1, 0},
                                           FailureCase{"SourceLater", -1, 57},
                                           FailureCase{"FirstStage", 0, 0},
                                           FailureCase{"MiddleStage", 1, 33},
                                           FailureCase{"LastStageOnTheCallingThread", 2, 10},
                                           FailureCase{"LastStageLater", 2, 500}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quillmere::testing
