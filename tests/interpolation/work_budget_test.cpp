// The work budget of the interpolating repair: how a second's budget is spent, and what the
// repairer does once it is.
#include "interpolation/work_budget.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/interpolation/signals.hpp"

namespace quillmere::testing {
namespace {

using namespace quillmere::interpolation;

constexpr int64_t kRate = 1000;  // samples per second in the ledger cases
const int64_t kBudget = workPerSecond(kRate);

struct Step {
    enum { kTake, kCharge, kSpent } what;
    int64_t position;
    int64_t work;
    bool expected;  // what take() or spent() returns; unused for charge()
};

struct LedgerCase {
    const char* name;
    std::vector<Step> steps;
};

void PrintTo(const LedgerCase& c, std::ostream* os) {
    *os << c.name;
}

class Ledger : public ::testing::TestWithParam<LedgerCase> {};

TEST_P(Ledger, SpendsEachSecondsBudgetOnce) {
    WorkBudget budget(kRate);
    int index = 0;
    for (const Step& s : GetParam().steps) {
        switch (s.what) {
            case Step::kTake:
                EXPECT_EQ(budget.take(s.position, s.work), s.expected) << "step " << index;
                break;
            case Step::kCharge:
                budget.charge(s.position, s.work);
                break;
            case Step::kSpent:
                EXPECT_EQ(budget.spent(s.position), s.expected) << "step " << index;
                break;
        }
        ++index;
    }
}

INSTANTIATE_TEST_SUITE_P(
    WorkBudget, Ledger,
    ::testing::Values(LedgerCase{"TakesWhatFitsThenRefusesAndIsSpent",
                                 {{Step::kTake, 0, kBudget / 2, true},
                                  {Step::kTake, 500, kBudget / 2 - 1, true},
                                  {Step::kSpent, 999, 0, false},
                                  {Step::kTake, 600, 2, false},
                                  // Refused once, the second is spent: not even a little more fits.
                                  {Step::kTake, 700, 1, false},
                                  {Step::kSpent, 0, 0, true}}},
                      LedgerCase{"ChargedWorkPastTheBudgetSpendsIt",
                                 {{Step::kCharge, 10, kBudget + 5, false},
                                  {Step::kSpent, 20, 0, true},
                                  {Step::kTake, 30, 0, false}}},
                      LedgerCase{"EachSecondHasItsOwn",
                                 {{Step::kTake, 0, kBudget, true},
                                  {Step::kSpent, kRate - 1, 0, true},
                                  {Step::kSpent, kRate, 0, false},
                                  {Step::kTake, kRate, kBudget, true}}},
                      // The repair of runs lags detection: an earlier second is still counted after
                      // a later one was charged.
                      LedgerCase{"AnEarlierSecondKeepsItsCount",
                                 {{Step::kTake, 900, kBudget - 1, true},
                                  {Step::kCharge, 1100, 7, false},
                                  {Step::kTake, 950, 2, false},
                                  {Step::kSpent, 1200, 0, false}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WorkBudget, ScalesWithTheCubeOfTheRate) {
    EXPECT_EQ(workPerSecond(44100), kWorkPerSecondAt44k);
    EXPECT_EQ(workPerSecond(88200), 8 * kWorkPerSecondAt44k);
    EXPECT_EQ(workPerSecond(22050), kWorkPerSecondAt44k / 8);
}

struct WorkCase {
    int64_t length;
    int order;
    int64_t work;
};

class FillWork : public ::testing::TestWithParam<WorkCase> {};

TEST_P(FillWork, GrowsWithTheSquareOfTheShorterOfLengthAndOrder) {
    EXPECT_EQ(fillWork(GetParam().length, GetParam().order), GetParam().work);
}

INSTANTIATE_TEST_SUITE_P(WorkBudget, FillWork,
                         ::testing::Values(WorkCase{0, 10, 0}, WorkCase{5, 10, 15 * 25},
                                           WorkCase{100, 10, 110 * 100},
                                           WorkCase{2205, 275, 2480LL * 275 * 275}));

// Noise under the highest order at a low threshold: much of every frame stands out, and the
// second spends its budget long before its end. (At threshold 1 the whole of it is one run,
// too long to repair: then the budget bounds only the refits of detection.)
Settings demanding() {
    Settings s;
    s.order = 200;
    s.threshold = 3.0;
    return s;
}

TEST(WorkBudget, RunsPastTheBudgetAreLeftAsTheyAreAndReported) {
    const Signal in = whiteNoise(22050, 0.2, 31);
    const Result r = repairAll({in}, 44100.0, demanding());
    int over = 0;
    for (const RunReport& run : r.reports) {
        if (run.outcome != RunOutcome::kOverBudget) continue;
        ++over;
        for (int64_t i = run.start; i < run.start + run.length; ++i) {
            ASSERT_EQ(r.out[0][i], in[i]) << i;
        }
    }
    EXPECT_GT(over, 0);
}

TEST(WorkBudget, WhatIsLeftAloneDoesNotDependOnTheBlockSize) {
    const Signal in = whiteNoise(22050, 0.2, 32);
    const Result a = repairAll({in}, 44100.0, demanding(), 64);
    const Result b = repairAll({in}, 44100.0, demanding(), 4096);
    EXPECT_EQ(a.out, b.out);
    ASSERT_EQ(a.reports.size(), b.reports.size());
    for (std::size_t i = 0; i < a.reports.size(); ++i) {
        EXPECT_EQ(a.reports[i].start, b.reports[i].start) << i;
        EXPECT_EQ(a.reports[i].length, b.reports[i].length) << i;
        EXPECT_EQ(a.reports[i].outcome, b.reports[i].outcome) << i;
    }
}

}  // namespace
}  // namespace quillmere::testing
