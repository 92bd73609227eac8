// The settings of the interpolating method mean what the manual says over their whole range:
// --threshold is the detection threshold in robust deviations from 1 to 1000, its edges
// included, and only a value that is no threshold at all (0, negative, not a number) falls
// back to the default of 10.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "interpolation/design.hpp"

namespace quillmere::testing {
namespace {

struct ThresholdCase {
    double given;
    double used;
};

void PrintTo(const ThresholdCase& c, std::ostream* os) {
    *os << "threshold " << c.given;
}

class Threshold : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(Threshold, IsTheOneAskedForAcrossItsRange) {
    interpolation::Settings settings;
    settings.threshold = GetParam().given;
    for (const double rate : {8000.0, 44100.0, 96000.0}) {
        const interpolation::Design design = interpolation::makeDesign(settings, rate);
        EXPECT_EQ(design.threshold, GetParam().used) << rate << " Hz";
        EXPECT_EQ(design.extendThreshold, GetParam().used * interpolation::kExtendRatio);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Threshold,
                         ::testing::Values(ThresholdCase{1.0, 1.0}, ThresholdCase{1.5, 1.5},
                                           ThresholdCase{10.0, 10.0}, ThresholdCase{37.25, 37.25},
                                           ThresholdCase{1000.0, 1000.0},
                                           ThresholdCase{0.0, interpolation::kDefaultThreshold},
                                           ThresholdCase{-3.0, interpolation::kDefaultThreshold},
                                           ThresholdCase{std::numeric_limits<double>::quiet_NaN(),
                                                         interpolation::kDefaultThreshold}));

}  // namespace
}  // namespace quillmere::testing
