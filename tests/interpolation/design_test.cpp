// The quantities the interpolating repair derives from its controls and the sample rate, at
// the rates where a bound takes over: the model order's floor and its cap at a quarter of
// the analysis frame (200 samples at 8 kHz: no order above 50, however large the one asked
// for), and the fill model's cap, which at 4 kHz holds it below four times the order.
#include "interpolation/design.hpp"

#include <gtest/gtest.h>

namespace quillmere::testing {
namespace {

using interpolation::Design;
using interpolation::makeDesign;
using interpolation::Settings;

struct DesignCase {
    double rate;
    int orderAsked;  // 0: chosen from the rate
    // What the design holds: frame, model order, fill order (also the merge gap), widening,
    // tail, length limit and longest cluster, in samples.
    int frame, order, fillOrder, widen, tail, maxLength, maxSpan;
};

void PrintTo(const DesignCase& c, std::ostream* os) {
    *os << c.rate << " Hz, order " << c.orderAsked;
}

class DesignPerRate : public ::testing::TestWithParam<DesignCase> {};

TEST_P(DesignPerRate, HoldsTheQuantitiesOfItsRateWithinTheirBounds) {
    const DesignCase& c = GetParam();
    Settings settings;
    settings.order = c.orderAsked;
    const Design d = makeDesign(settings, c.rate);
    EXPECT_EQ(d.frame, c.frame);
    EXPECT_EQ(d.hop, c.frame / 2);
    EXPECT_EQ(d.order, c.order);
    EXPECT_EQ(d.fillOrder, c.fillOrder);
    EXPECT_EQ(d.mergeGap, c.fillOrder);
    EXPECT_EQ(d.widen, c.widen);
    EXPECT_EQ(d.tail, c.tail);
    EXPECT_EQ(d.maxLength, c.maxLength);
    EXPECT_EQ(d.maxSpan, c.maxSpan);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DesignPerRate,
    ::testing::Values(
        // 8 kHz: a frame of 200, the order at its floor of 8, the fill model four times it.
        DesignCase{8000.0, 0, 200, 8, 32, 2, 2, 40, 120},
        DesignCase{8000.0, 12, 200, 12, 48, 2, 2, 40, 120},
        // The cap: a quarter of the frame, for the order and for the fill model.
        DesignCase{8000.0, 50, 200, 50, 50, 2, 2, 40, 120},
        DesignCase{8000.0, 51, 200, 50, 50, 2, 2, 40, 120},
        DesignCase{8000.0, 400, 200, 50, 50, 2, 2, 40, 120},
        // 4 kHz: the fill model at the frame's quarter, below four times the order's floor.
        DesignCase{4000.0, 0, 100, 8, 25, 2, 1, 20, 60},
        DesignCase{4000.0, 26, 100, 25, 25, 2, 1, 20, 60},
        // Above the floor, the order follows the rate.
        DesignCase{96000.0, 0, 2400, 48, 192, 7, 29, 480, 1440},
        DesignCase{96000.0, 600, 2400, 600, 600, 7, 29, 480, 1440},
        DesignCase{96000.0, 601, 2400, 600, 600, 7, 29, 480, 1440}));

}  // namespace
}  // namespace quillmere::testing
