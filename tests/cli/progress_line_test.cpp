#include "cli/progress_line.hpp"

#include <gtest/gtest.h>

namespace quillmere::testing {
namespace {

using namespace quillmere::cli;

// A sample rate of 0: not known.
FileShown running(const std::string& name, int64_t done, std::optional<int64_t> total,
                  int sampleRate = 0) {
    return {name, done, total, true, false, sampleRate};
}
FileShown finished(const std::string& name, int64_t frames, int sampleRate = 0) {
    return {name, frames, frames, true, true, sampleRate};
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
        LineCase{"NothingStartedYet", {waiting("a.wav"), waiting("b.wav")}, 0.0, "0/2 files"},
        // With the sample rate, the speed is the seconds of audio per second: 10 s in 0.5 s.
        LineCase{"RealTimeFactor",
                 {running("a.wav", 441000, 1764000, 44100)},
                 0.5,
                 kQuarter + "  a.wav  20x real time  0:02 left"},
        // Below 10 with a tenth, so that a slow run does not read "0x": 0.8 s in 2 s.
        LineCase{"SlowerThanRealTime",
                 {running("a.wav", 35280, 141120, 44100)},
                 2.0,
                 kQuarter + "  a.wav  0.4x real time  0:06 left"},
        LineCase{"JustBelowTen",
                 {running("a.wav", 99, 396, 10)},
                 1.0,
                 kQuarter + "  a.wav  9.9x real time  0:03 left"},
        LineCase{"RoundsUpToTen",
                 {running("a.wav", 9960, 39840, 1000)},
                 1.0,
                 kQuarter + "  a.wav  10x real time  0:03 left"},
        // Each file's frames at its own rate: 10 s at 44.1 kHz and 5 s at 96 kHz in 1 s.
        LineCase{
            "MixedRates",
            {finished("a.wav", 441000, 44100), running("b.wav", 480000, 960000, 96000)},
            1.0,
            "[###################           ] 65%  1/2 files  b.wav  15x real time  0:01 left"},
        // A pipe tells its rate, not its length: the frames done and the factor.
        LineCase{"UnknownLengthKnownRate",
                 {running("standard input", 1411200, std::nullopt, 44100)},
                 2.0,
                 "standard input  1411200 frames  16x real time"},
        // A file with frames done but no rate yet: frames per second for the whole run.
        LineCase{"OneRateUnknown",
                 {running("a.wav", 25, 100, 44100), running("b.wav", 25, 100)},
                 1.0,
                 kQuarter + "  0/2 files  a.wav +1  50 frames/s  0:03 left"},
        // A file that has done nothing yet does not need its rate.
        LineCase{"StartedWithoutFramesYet",
                 {running("a.wav", 44100, 176400, 44100), running("b.wav", 0, 176400)},
                 1.0,
                 "[###                           ] 12%  0/2 files  a.wav +1  1.0x real time  "
                 "0:07 left"}),
    [](const auto& info) { return std::string(info.param.name); });

struct NarrowCase {
    const char* name;
    std::vector<FileShown> files;
    double elapsed;
    std::size_t columns;
    std::string expected;
};

void PrintTo(const NarrowCase& c, std::ostream* os) {
    *os << c.name;
}

class NarrowTerminal : public ::testing::TestWithParam<NarrowCase> {};

// Cut to a terminal's width, the line keeps what matters most: how far, which file, the time
// left; it never reaches the last column, where a terminal may wrap it.
TEST_P(NarrowTerminal, KeepsWhatMattersMost) {
    const NarrowCase& c = GetParam();
    const std::string line = progressLine(c.files, c.elapsed, c.columns);
    EXPECT_EQ(line, c.expected);
    EXPECT_LT(line.size(), c.columns);
}

const std::vector<FileShown> kBatch = {finished("first-side.wav", 100, 44100),
                                       running("second-side-of-the-reel.wav", 50, 200, 44100),
                                       waiting("third.wav")};

INSTANTIATE_TEST_SUITE_P(
    Progress, NarrowTerminal,
    ::testing::Values(NarrowCase{"WideEnough",
                                 {running("a.wav", 25000, 100000)},
                                 1.0,
                                 80,
                                 kQuarter + "  a.wav  25.0 k frames/s  0:03 left"},
                      NarrowCase{"BarGivesWayToItsShare",
                                 {running("a.wav", 25000, 100000)},
                                 1.0,
                                 40,
                                 "25%  a.wav  25.0 k frames/s  0:03 left"},
                      NarrowCase{"SpeedCountAndTimeLeftGoNext", kBatch, 1.5, 40,
                                 "33%  second-side-of-the-reel.wav"},
                      NarrowCase{"ThenTheNameIsCut", kBatch, 1.5, 30,
                                 "33%  second-side-of-the-re..."},
                      NarrowCase{"UnknownLength",
                                 {running("standard input", 1411200, std::nullopt, 44100)},
                                 2.0,
                                 30,
                                 "standard i...  1411200 frames"},
                      NarrowCase{"WhatStillDoesNotFitIsCut", kBatch, 1.5, 4, "33%"}),
    [](const auto& info) { return std::string(info.param.name); });

// At every width, no line reaches the last column.
TEST(NarrowTerminal, NoLineReachesTheLastColumn) {
    for (std::size_t columns = 1; columns <= 100; ++columns) {
        EXPECT_LT(progressLine(kBatch, 1.5, columns).size(), columns) << columns;
    }
}

}  // namespace
}  // namespace quillmere::testing
