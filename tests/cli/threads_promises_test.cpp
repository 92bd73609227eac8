// --threads N is how many threads the process renders with, and -j how many files it renders
// at once: the share of threads each file gets, and the threads the binary really holds, seen
// through a preloaded census of pthread_create and pthread_join (thread_census.cpp). Only
// counts that every scheduling gives are asserted.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli/job_pool.hpp"
#include "tests/cli/test_support.hpp"

namespace quillmere::testing {
namespace {

struct ShareCase {
    int threads;  // --threads, 0 for the default
    int jobs;     // -j, 0 for the default
    std::size_t files;
    int rendersAtOnce;
    int threadsPerFile;
    bool jobsCapped;  // -j above --threads, capped to it
};

void PrintTo(const ShareCase& c, std::ostream* os) {
    *os << "--threads " << c.threads << " -j " << c.jobs << ", " << c.files << " files";
}

class ThreadShares : public ::testing::TestWithParam<ShareCase> {};

// --threads is the total: one file gets every thread (its pipeline takes up to four), a batch
// one file per thread, and -j the number of files rendered at once, each with its share.
TEST_P(ThreadShares, SplitsTheTotalBetweenTheFilesRenderedAtOnce) {
    const ShareCase& c = GetParam();
    const cli::ThreadShare share = cli::shareThreads(c.threads, c.jobs, c.files);
    EXPECT_EQ(share.files, c.rendersAtOnce);
    EXPECT_EQ(share.perFile, c.threadsPerFile);
    EXPECT_EQ(share.jobsCapped, c.jobsCapped);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ThreadShares,
    ::testing::Values(ShareCase{4, 0, 1, 1, 4, false}, ShareCase{8, 0, 3, 3, 2, false},
                      ShareCase{3, 0, 3, 3, 1, false}, ShareCase{2, 0, 5, 2, 1, false},
                      ShareCase{4, 1, 3, 1, 4, false}, ShareCase{4, 2, 4, 2, 2, false},
                      ShareCase{1, 0, 4, 1, 1, false}, ShareCase{6, 4, 2, 2, 3, false},
                      // -j above --threads renders --threads at once.
                      ShareCase{2, 4, 4, 2, 1, true}, ShareCase{3, 8, 5, 3, 1, true},
                      ShareCase{3, 8, 2, 2, 1, false}, ShareCase{2, 2, 4, 2, 1, false},
                      // -j alone is as many as it says.
                      ShareCase{0, 4096, 5000, 4096, 1, false}));

// The most threads the binary held at once while it ran `args` (the census's figure), and
// what it wrote to standard error in `err` when given.
int threadsHeld(const TempDir& dir, const std::vector<std::string>& args,
                std::string* err = nullptr) {
    const std::string census = dir.path("census.txt");
    std::string asan = "verify_asan_link_order=0";
    if (const char* given = std::getenv("ASAN_OPTIONS")) asan = std::string(given) + ":" + asan;
    std::vector<std::string> command = {"LD_PRELOAD=" QUILLMERE_THREAD_CENSUS,
                                        "QUILLMERE_THREAD_CENSUS=" + census, "ASAN_OPTIONS=" + asan,
                                        QUILLMERE_BINARY};
    command.insert(command.end(), args.begin(), args.end());
    const RunResult run = runProgram("/usr/bin/env", command, dir.dir());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    if (err) *err = run.err;
    const std::string text = readText(census);
    EXPECT_FALSE(text.empty()) << "the census was not written";
    return text.empty() ? -1 : std::atoi(text.c_str());
}

struct HeldCase {
    const char* name;
    std::vector<std::string> options;
    int files;
    // What every scheduling gives: the threads are counted from their creation to their join.
    int atLeast;
    int atMost;
    // The warning on standard error, empty for none.
    const char* warning = "";
};

void PrintTo(const HeldCase& c, std::ostream* os) {
    *os << c.name;
}

class ThreadsHeld : public ::testing::TestWithParam<HeldCase> {};

// One file runs its steps on --threads threads (up to four); a batch never holds more than
// --threads, whatever -j says within it.
TEST_P(ThreadsHeld, AreThoseTheOptionsAskFor) {
    const HeldCase& c = GetParam();
    TempDir dir;
    std::vector<std::string> args = {"-q"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::vector<std::string> inputs;
    for (int i = 0; i < c.files; ++i) {
        inputs.push_back(dir.path("in" + std::to_string(i) + ".wav"));
        writeAudio(inputs.back(), testSignal(2, 6000, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    }
    if (c.files == 1) {
        args.insert(args.end(), {inputs[0], dir.path("out.wav")});
    } else {
        ::mkdir(dir.path("out").c_str(), 0755);
        args.insert(args.end(), {"-o", dir.path("out")});
        args.insert(args.end(), inputs.begin(), inputs.end());
    }
    std::string err;
    const int held = threadsHeld(dir, args, &err);
    EXPECT_GE(held, c.atLeast);
    EXPECT_LE(held, c.atMost);
    if (*c.warning) {
        EXPECT_NE(err.find(c.warning), std::string::npos) << err;
    } else {
        EXPECT_EQ(err.find("warning"), std::string::npos) << err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ThreadsHeld,
    ::testing::Values(
        HeldCase{"OneFileOneThread", {"--threads", "1"}, 1, 1, 1},
        HeldCase{"OneFileTwoThreads", {"--threads", "2"}, 1, 2, 2},
        HeldCase{"OneFileThreeThreads", {"--threads", "3"}, 1, 3, 3},
        HeldCase{"OneFileFourThreads", {"--threads", "4"}, 1, 4, 4},
        HeldCase{"OneFileAtMostFour", {"--threads", "8"}, 1, 4, 4},
        HeldCase{"BatchOfThreeOnThree", {"--threads", "3"}, 3, 3, 3},
        HeldCase{"BatchOfThreeOnTwo", {"--threads", "2"}, 3, 2, 2},
        HeldCase{"OneFileAtATimeOnFour", {"-j", "1", "--threads", "4"}, 3, 4, 4},
        HeldCase{"TwoAtATimeOnFour", {"-j", "2", "--threads", "4"}, 4, 3, 4},
        // --threads is the threads in all: -j above it is capped, saying so.
        HeldCase{"FourAtATimeCappedToTwo",
                 {"-j", "4", "--threads", "2"},
                 4,
                 2,
                 2,
                 "quillmere: warning: -j 4 is more than --threads 2: rendering 2 "
                 "files at a time"},
        HeldCase{"ThreeAtATimeCappedToOne",
                 {"-j", "3", "--threads", "1"},
                 3,
                 1,
                 1,
                 "-j 3 is more than --threads 1"},
        // The interpolating repair runs a stereo file's channels on a thread
        // each, the first on the reading one when there are only two, and from
        // four on detects their blocks ahead on one more.
        HeldCase{"InterpolateOnOne", {"--method", "interpolate", "--threads", "1"}, 1, 1, 1},
        HeldCase{"InterpolateOnTwo", {"--method", "interpolate", "--threads", "2"}, 1, 2, 2},
        HeldCase{"InterpolateOnThree", {"--method", "interpolate", "--threads", "3"}, 1, 3, 3},
        HeldCase{"InterpolateOnFour", {"--method", "interpolate", "--threads", "4"}, 1, 4, 4},
        HeldCase{"InterpolateAtMostFour", {"--method", "interpolate", "--threads", "8"}, 1, 4, 4}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillmere::testing
