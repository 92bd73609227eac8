// The exchange between the two channel repairers of a split pair: what a channel reads of
// the other is what one repairer of both would hold, whatever either has done since.
#include "render/channel_exchange.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace quillmere::testing {
namespace {

using render::ChannelExchange;

constexpr int64_t kFrames = 400;

// Both channels' input: sample n of channel c is c * 1000 + n; a NaN at 50 of channel 1.
void appendInput(ChannelExchange& exchange) {
    for (int ch = 0; ch < 2; ++ch) {
        std::vector<double> in(kFrames);
        for (int64_t n = 0; n < kFrames; ++n) in[n] = ch * 1000.0 + static_cast<double>(n);
        if (ch == 1) in[50] = std::numeric_limits<double>::quiet_NaN();
        exchange.append(ch, in.data(), kFrames);
    }
}

// The writer repairs [100, 110) (every sample -1), handed on at `runAt`, then passes 300;
// the reader, at `readAt`, reads [90, 120).
struct OrderCase {
    int reader;
    int64_t runAt;
    int64_t readAt;
    bool seesRun;
};

void PrintTo(const OrderCase& c, std::ostream* os) {
    *os << "channel " << c.reader << " at " << c.readAt << ", the other's run at " << c.runAt;
}

class RunOrder : public ::testing::TestWithParam<OrderCase> {};

// At one position the first channel's runs come before the second's.
TEST_P(RunOrder, ARunIsSeenOnlyByTheRunsAfterIt) {
    const OrderCase& c = GetParam();
    ChannelExchange exchange(1024);
    appendInput(exchange);
    const int writer = 1 - c.reader;
    const std::vector<double> run(10, -1.0);
    exchange.partner(writer).repaired(c.runAt, 100, 10, run.data());
    exchange.partner(writer).passed(300);
    exchange.flush(writer);
    std::vector<double> out(30);
    EXPECT_TRUE(exchange.partner(c.reader).samples(c.readAt, 90, 120, out.data(), true));
    for (int64_t n = 90; n < 120; ++n) {
        const bool inRun = n >= 100 && n < 110;
        const double input = writer * 1000.0 + static_cast<double>(n);
        EXPECT_EQ(out[n - 90], inRun && c.seesRun ? -1.0 : input) << "sample " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Exchange, RunOrder,
    ::testing::Values(OrderCase{0, 200, 200, false}, OrderCase{0, 200, 201, true},
                      OrderCase{0, 200, 150, false}, OrderCase{1, 200, 200, true},
                      OrderCase{1, 200, 199, false}, OrderCase{1, 200, 250, true}));

// What the window holds for a sample it cannot use: 0.
TEST(Exchange, HoldsAnUnusableSampleAsZero) {
    ChannelExchange exchange(1024);
    appendInput(exchange);
    exchange.partner(1).passed(kFrames);
    exchange.flush(1);
    double out[3];
    ASSERT_TRUE(exchange.partner(0).samples(10, 49, 52, out, true));
    EXPECT_EQ(out[0], 1049.0);
    EXPECT_EQ(out[1], 0.0);
    EXPECT_EQ(out[2], 1051.0);
}

// A guess, made before the other channel got as far, is right only where nothing the other
// repaired up to there lies in what was read.
struct GuessCase {
    int64_t runStart;
    bool right;
};

class Guess : public ::testing::TestWithParam<GuessCase> {};

TEST_P(Guess, IsConfirmedOnlyWhereTheOtherChangedNothing) {
    const GuessCase& c = GetParam();
    ChannelExchange exchange(1024);
    appendInput(exchange);
    exchange.partner(1).passed(100);
    exchange.flush(1);
    std::vector<double> guess(40);
    // The second channel is at 100; the first reads [200, 240) for its runs at 250.
    EXPECT_FALSE(exchange.partner(0).samples(250, 200, 240, guess.data(), false));
    const std::vector<double> run(5, -1.0);
    exchange.partner(1).repaired(180, c.runStart, 5, run.data());
    exchange.partner(1).passed(300);
    exchange.flush(1);
    EXPECT_EQ(exchange.partner(0).confirm(250, 200, 240, guess.data()), c.right);
}

INSTANTIATE_TEST_SUITE_P(Exchange, Guess,
                         ::testing::Values(GuessCase{150, true}, GuessCase{197, false},
                                           GuessCase{220, false}, GuessCase{240, true}));

}  // namespace
}  // namespace quillmere::testing
