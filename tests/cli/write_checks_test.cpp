// Planning what a run writes, before it writes: duplicate outputs in a batch, an OUTPUT that
// is a directory, outputs that are inputs under another name.
#include "cli/write_checks.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cli/plan.hpp"
#include "tests/support/temp_dir.hpp"

namespace quillmere::testing {
namespace {

namespace fs = std::filesystem;
using cli::Job;

// One planning scenario: the entries to create, the command line, and the refusal expected for
// each job, in job order.
struct CheckCase {
    const char* name;
    // The folder's files and the options; the jobs come from planning them.
    std::vector<std::string> files;
    // In a batch row the first operand is the output folder; the rest are inputs.
    std::vector<std::string> operands;  // "{D}" is the folder
    bool batch;
    std::vector<std::string> refusals;  // per job, "{D}" the folder; "" accepted
};

void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.name;
}

// The search restarts at the front after each replacement, so it ends only if dir does not itself
// contain "{D}". With dir "/tmp/t", "{D}/out" becomes "/tmp/t/out".
std::string inFolder(const std::string& text, const std::string& dir) {
    std::string out = text;
    for (std::size_t at; (at = out.find("{D}")) != std::string::npos;) out.replace(at, 3, dir);
    return out;
}

class WriteChecks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(WriteChecks, RefuseEachJobThatMustNotWrite) {
    const CheckCase& c = GetParam();
    TempDir dir;
    for (const auto& name : c.files) {
        // A trailing slash marks a folder. Rows list a folder before the files inside it, because
        // opening an ofstream does not create missing folders.
        if (name.ends_with("/")) {
            fs::create_directories(dir.path(name));
        } else {
            // The temporary stream closes at the end of the statement, so the file exists before
            // planning starts.
            std::ofstream(dir.path(name)) << "x";
        }
    }
    cli::Options options;
    for (const auto& operand : c.operands) options.operands.push_back(inFolder(operand, dir.dir()));
    // A batch row needs at least one operand, since front() on an empty vector is undefined.
    if (c.batch) {
        options.outputDir = options.operands.front();
        options.operands.erase(options.operands.begin());
    }
    std::vector<Job> jobs = cli::planJobs(options);
    cli::checkWrites(options, jobs);
    // This must stop the test on a mismatch: the loop indexes c.refusals by job number.
    ASSERT_EQ(jobs.size(), c.refusals.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        EXPECT_EQ(jobs[i].refusal, inFolder(c.refusals[i], dir.dir())) << "job " << i;
        // A job has a target exactly when it is not refused, so an empty refusal in the table also
        // demands a target.
        EXPECT_EQ(jobs[i].target.has_value(), c.refusals[i].empty()) << "job " << i;
    }
}

// In both duplicate rows the first job keeps the output and the second is refused, naming the
// first job's input. Messages quote paths as spelled on the command line, hence "{D}/./in.wav".
INSTANTIATE_TEST_SUITE_P(
    Planning, WriteChecks,
    ::testing::Values(
        CheckCase{"DuplicateBatchOutputs",
                  {"a/", "b/", "out/", "a/take.wav", "b/take.wav"},
                  {"{D}/out", "{D}/a/take.wav", "{D}/b/take.wav"},
                  true,
                  {"", "output {D}/out/take.wav is also the output of {D}/a/take.wav"}},
        CheckCase{"DuplicateBatchOutputsUnderAnotherName",
                  {"a/", "out/", "a/take.wav"},
                  {"{D}/out", "{D}/a/take.wav", "{D}/a/../a/take.wav"},
                  true,
                  {"", "output {D}/out/take.wav is also the output of {D}/a/take.wav"}},
        CheckCase{"OutputThatIsADirectory",
                  {"in.wav", "out.wav/"},
                  {"{D}/in.wav", "{D}/out.wav"},
                  false,
                  {"output {D}/out.wav is a directory (did you mean -o {D}/out.wav?)"}},
        CheckCase{"OutputThatIsTheInputByAnotherName",
                  {"in.wav"},
                  {"{D}/in.wav", "{D}/./in.wav"},
                  false,
                  {"output {D}/./in.wav is the input file itself"}},
        CheckCase{"NewOutputInAFolderThatDoesNotExist",
                  {"in.wav"},
                  {"{D}/in.wav", "{D}/none/out.wav"},
                  false,
                  {"output directory {D}/none does not exist"}},
        CheckCase{"NewOutput", {"in.wav"}, {"{D}/in.wav", "{D}/out.wav"}, false, {""}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillmere::testing
