// --threads: the same output samples, to the bit, and the same report whatever the number of
// threads, block size and routine; a failure while the steps run on several threads leaves
// nothing behind. (The samples are compared rather than the files' bytes: a float WAV's PEAK
// chunk carries the time it was written.)
#include <gtest/gtest.h>
#include <sndfile.h>

#include <string>
#include <vector>

#include "tests/cli/test_support.hpp"

namespace quillmere::testing {
namespace {

struct ThreadCase {
    int threads;
    int block;
    int precision;
};

void PrintTo(const ThreadCase& c, std::ostream* os) {
    *os << c.threads << " threads, block " << c.block << ", precision " << c.precision;
}

// Three channels: a pair and a single channel, two engines. Not a whole number of the
// pipeline's stretches, with clicks for the report.
Audio threadsInput() {
    return testSignal(3, 21011, 44100, SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 40);
}

class Threads : public ::testing::TestWithParam<ThreadCase> {};

TEST_P(Threads, SameOutputSamplesAndReportAsOneThread) {
    const ThreadCase c = GetParam();
    TempDir dir;
    const Audio input = threadsInput();
    writeAudio(dir.path("in.wav"), input);
    const auto render = [&](int threads, const std::string& name) {
        return runQuillmere(
            dir, {"--threads", std::to_string(threads), "--block", std::to_string(c.block),
                  "--precision", std::to_string(c.precision), "--report", dir.path(name + ".csv"),
                  dir.path("in.wav"), dir.path(name + ".wav")});
    };
    const RunResult one = render(1, "one");
    ASSERT_EQ(one.exitCode, 0) << one.err;
    const RunResult many = render(c.threads, "many");
    ASSERT_EQ(many.exitCode, 0) << many.err;
    const Audio first = readAudio(dir.path("one.wav"));
    const Audio second = readAudio(dir.path("many.wav"));
    ASSERT_EQ(second.frames(), input.frames());
    EXPECT_EQ(first.samples, second.samples);
    EXPECT_EQ(readBytes(dir.path("one.csv")), readBytes(dir.path("many.csv")));
    EXPECT_GT(readBytes(dir.path("many.csv")).size(), 60u) << "the report lists regions";
    // And both are the engine's own output, block routine by block routine.
    EXPECT_EQ(readAudio(dir.path("many.wav")).samples,
              referenceRender(input, kParamDefaults, c.precision));
}

INSTANTIATE_TEST_SUITE_P(Table, Threads,
                         ::testing::Values(ThreadCase{2, 512, 64}, ThreadCase{3, 512, 64},
                                           ThreadCase{3, 512, 32}, ThreadCase{8, 512, 32},
                                           ThreadCase{2, 1, 32}, ThreadCase{4, 7, 32},
                                           ThreadCase{3, 7, 64}, ThreadCase{3, 4096, 64},
                                           ThreadCase{3, 5000, 32}, ThreadCase{2, 100000, 64}));

// An excerpt stops reading early; the pipelined render still writes exactly its span.
TEST(Threads, ExcerptIsTheSameOnEveryNumberOfThreads) {
    TempDir dir;
    writeAudio(dir.path("in.wav"), threadsInput());
    std::vector<std::vector<double>> outputs;
    for (int threads : {1, 2, 3, 4}) {
        const std::string out = dir.path("out" + std::to_string(threads) + ".wav");
        const RunResult run =
            runQuillmere(dir, {"-q", "--threads", std::to_string(threads), "--start", "0.1",
                               "--duration", "0.2", dir.path("in.wav"), out});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        outputs.push_back(readAudio(out).samples);
    }
    ASSERT_EQ(outputs[0].size(), 3u * 8820);
    for (std::size_t k = 1; k < outputs.size(); ++k) EXPECT_EQ(outputs[k], outputs[0]) << k;
}

// A write that fails halfway (the file size limit) stops every step: the command fails,
// names the reason, and leaves neither the output nor a temporary file.
class ThreadsFailure : public ::testing::TestWithParam<int> {};

TEST_P(ThreadsFailure, WriteErrorEndsTheRenderAndLeavesNothing) {
    TempDir dir;
    writeAudio(dir.path("in.wav"), testSignal(2, 200000, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    const RunResult run = runQuillmere(dir,
                                       {"--threads", std::to_string(GetParam()), "--subtype",
                                        "double", dir.path("in.wav"), dir.path("out.wav")},
                                       RunLimits{256 * 1024});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("write failed: File too large"), std::string::npos) << run.err;
    EXPECT_EQ(dir.list(), std::vector<std::string>{"in.wav"});
}

INSTANTIATE_TEST_SUITE_P(Threads, ThreadsFailure, ::testing::Values(1, 2, 3, 4));

}  // namespace
}  // namespace quillmere::testing
