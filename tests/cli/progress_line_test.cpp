#include "progress_line.hpp"

#include <gtest/gtest.h>

namespace quillmere::testing {
namespace {

using namespace quillmere::cli;

FileShown running(const std::string& name, int64_t done, std::optional<int64_t> total) {
    return {name, done, total, true, false};
}
FileShown finished(const std::string& name, int64_t frames) {
    return {name, frames, frames, true, true};
}
FileShown waiting(const std::string& name) {
    return {name, 0, std::nullopt, false, false};
}

struct LineCase {
    const char* name;
    std::vector<FileShown> files;
    double elapsed;
    std::string expected;
};

void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

class ProgressLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ProgressLine, ShowsWhatIsKnown) {
    EXPECT_EQ(progressLine(GetParam().files, GetParam().elapsed), GetParam().expected);
}

const std::string kQuarter = "[#######                       ] 25%";

INSTANTIATE_TEST_SUITE_P(
    Progress, ProgressLine,
    ::testing::Values(
        LineCase{"OneFile",
                 {running("a.wav", 25000, 100000)},
                 1.0,
                 kQuarter + "  a.wav  25.0 k frames/s  0:03 left"},
        // Too early for a fair speed: the bar and the name only.
        LineCase{"BeforeHalfASecond", {running("a.wav", 25000, 100000)}, 0.2, kQuarter + "  a.wav"},
        // A pipe of unknown length: no bar and no time left, the frames done instead.
        LineCase{"UnknownLength",
                 {running("standard input", 1234567, std::nullopt)},
                 2.0,
                 "standard input  1234567 frames  617.3 k frames/s"},
        // The file not started yet counts as long as the average known one (150 frames).
        LineCase{"BatchEstimatesFilesNotStarted",
                 {finished("a.wav", 100), running("b.wav", 50, 200), waiting("c.wav")},
                 1.5,
                 "[##########                    ] 33%  1/3 files  b.wav  100 frames/s  0:03 left"},
        LineCase{"SeveralRunning",
                 {running("a.wav", 10, 40), running("b.wav", 10, 40), running("c.wav", 10, 40)},
                 0.0,
                 kQuarter + "  0/3 files  a.wav +2"},
        LineCase{"LongNameIsCut",
                 {running("a-very-long-name-of-a-transfer-side-b.flac", 25, 100)},
                 0.0,
                 kQuarter + "  a-very-long-name-of-a-tra..."},
        LineCase{"HoursLeft",
                 {running("a.wav", 1000, 4000000)},
                 1.0,
                 "[                              ] 0%  a.wav  1.0 k frames/s  1:06:39 left"},
        LineCase{"MillionsPerSecond",
                 {running("a.wav", 1000000, 14000000)},
                 1.0,
                 "[##                            ] 7%  a.wav  1.0 M frames/s  0:13 left"},
        LineCase{"NothingStartedYet", {waiting("a.wav"), waiting("b.wav")}, 0.0, "0/2 files"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillmere::testing
