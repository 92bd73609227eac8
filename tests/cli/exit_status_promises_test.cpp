// The exit status and the closing lines of a batch, as the manual page gives them: 0 when
// every file rendered, 1 when one or more failed, with one line of totals and, on stderr, one
// line listing the failures (for any batch of two or more); and a path that the run would
// write twice is refused before anything is written.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/cli/test_support.hpp"

namespace quillmere::testing {
namespace {

struct BatchCase {
    const char* name;
    std::vector<bool> good;  // per input: a WAV (true) or a file that is no audio
};

void PrintTo(const BatchCase& c, std::ostream* os) {
    *os << c.name;
}

class BatchStatus : public ::testing::TestWithParam<BatchCase> {};

TEST_P(BatchStatus, CountsTheFilesAndListsEveryFailure) {
    const BatchCase& c = GetParam();
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.path("out").c_str(), 0755), 0);
    std::vector<std::string> args = {"-o", dir.path("out")};
    std::vector<std::string> failed;
    for (std::size_t i = 0; i < c.good.size(); ++i) {
        const std::string input = dir.path("in" + std::to_string(i) + ".wav");
        if (c.good[i]) {
            writeAudio(input, testSignal(2, 2000, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
        } else {
            writeBytes(input, {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o', '\n'});
            failed.push_back(input);
        }
        args.push_back(input);
    }
    const RunResult run = runQuillmere(dir, args);
    EXPECT_EQ(run.exitCode, failed.empty() ? 0 : 1) << run.err;
    const std::size_t n = c.good.size();
    const std::string totals =
        "-o " + dir.path("out") + ", all " + std::to_string(n) + (n == 1 ? " file: " : " files: ") +
        std::to_string(n - failed.size()) + " done, " + std::to_string(failed.size()) + " failed";
    EXPECT_NE(run.out.find(totals), std::string::npos) << run.out;
    std::string list;
    for (const auto& name : failed) list += (list.empty() ? "" : ", ") + name;
    const std::string listing = std::to_string(failed.size()) + " of " + std::to_string(n) +
                                " files failed: " + list + "\n";
    const bool listed = run.err.find(listing) != std::string::npos;
    EXPECT_EQ(listed, n >= 2 && !failed.empty()) << run.err;
    // Each failure is named on a line of its own, whatever the size of the batch.
    for (const auto& name : failed) {
        EXPECT_NE(run.err.find("quillmere: " + name + ": "), std::string::npos) << run.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BatchStatus,
                         ::testing::Values(BatchCase{"OneGood", {true}},
                                           BatchCase{"OneBad", {false}},
                                           BatchCase{"TwoGood", {true, true}},
                                           BatchCase{"TwoTheSecondBad", {true, false}},
                                           BatchCase{"TwoBothBad", {false, false}},
                                           BatchCase{"ThreeTheFirstBad", {false, true, true}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct TwiceCase {
    const char* name;
    std::vector<std::string> args;  // IN the input, OUT a new output, X the path named twice
    const char* reason;
};

void PrintTo(const TwiceCase& c, std::ostream* os) {
    *os << c.name;
}

class WrittenTwice : public ::testing::TestWithParam<TwiceCase> {};

// A file the run would write twice is refused even with --force, and the run stops before it
// writes anything: no output, no preset, no report.
TEST_P(WrittenTwice, IsRefusedBeforeAnythingIsWritten) {
    const TwiceCase& c = GetParam();
    TempDir dir;
    writeAudio(dir.path("in.wav"), testSignal(2, 2000, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    std::vector<std::string> args = {"-f"};
    for (const auto& arg : c.args) {
        args.push_back(arg == "IN"    ? dir.path("in.wav")
                       : arg == "OUT" ? dir.path("out.wav")
                       : arg == "X"   ? dir.path("x.csv")
                                      : arg);
    }
    const RunResult run = runQuillmere(dir, args);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    EXPECT_EQ(dir.list(), std::vector<std::string>{"in.wav"});
}

INSTANTIATE_TEST_SUITE_P(
    Table, WrittenTwice,
    ::testing::Values(TwiceCase{"ReportIsTheSavedPreset",
                                {"--save-preset", "X", "--report", "X", "IN", "OUT"},
                                "is also the --save-preset file"},
                      TwiceCase{"ReportIsTheOutput",
                                {"--format", "wav", "--report", "X", "IN", "X"},
                                "is also the output of"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillmere::testing
