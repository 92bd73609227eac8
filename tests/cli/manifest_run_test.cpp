// The renderer over a manifest, end to end: every line checked first, shards, completion
// records, --resume and what it refuses, per-job reports, the summary, and merge-reports.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "render/report.hpp"
#include "tests/cli/test_support.hpp"

namespace quillmere::testing {
namespace {

namespace fs = std::filesystem;

// Runs the quillmere program as a user would and checks its exit code, its output and the files it
// leaves. A fixture builds a temporary folder with three inputs and a manifest naming them; a test
// then alters files or the manifest, runs the program through the fixture, and compares reports,
// renders and completion records. Tests of --resume and merge-reports need an earlier run, since
// they work on the records and reports it left beside the outputs. Exit code 2 stands for
// arguments or manifests refused before rendering, 1 for jobs or merges that failed, 0 for
// success.
constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

// An empty part is found in any text, so a check made with one proves nothing.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Three short inputs in in/, a manifest writing them to out/.
class ManifestRun : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir.path("in"));
        fs::create_directories(dir.path("out"));
        for (int i = 1; i <= 3; ++i) {
            // The inputs differ in length (4500, 5000, 5500) and in the last argument (4, 5, 6),
            // so a job that read or wrote the wrong file would show up in the byte comparisons.
            writeAudio(input(i), testSignal(2, 4000 + 500 * i, 44100, kWav16, 3 + i));
        }
        writeManifest("# three\nin/1.wav\tout/1.wav\nin/2.wav\tout/2.wav\n\nin/3.wav\tout/3.wav\n");
    }

    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // the program runs. Opening it truncates, so a test can call this again to replace the
    // manifest from SetUp.
    void writeManifest(const std::string& text) { std::ofstream(manifest()) << text; }
    std::string manifest() const { return dir.path("m.tsv"); }
    std::string input(int i) const { return dir.path("in/" + std::to_string(i) + ".wav"); }
    std::string output(int i) const { return dir.path("out/" + std::to_string(i) + ".wav"); }
    // The record's name is the output's whole name plus a suffix, as in 1.wav.quillmere.json, and
    // it lies in the same folder as the output.
    std::string record(int i) const { return output(i) + ".quillmere.json"; }

    // Puts the manifest first and appends the extra options. Tests that need a command line
    // without a manifest, such as plain batches and merge-reports, call runQuillmere themselves.
    RunResult run(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--manifest", manifest()};
        args.insert(args.end(), extra.begin(), extra.end());
        return runQuillmere(dir, args);
    }

    TempDir dir;
};

TEST_F(ManifestRun, RendersEveryLineAsAPlainBatchDoesAndRecordsIt) {
    const RunResult r = run({"--report", ".regions.csv"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The settings are named once, on the totals line.
    const std::string settings =
        "--filter 0.5 --window 0.5 --threshold 0.5 --surface 0.5 --mix 1 --precision 64";
    EXPECT_TRUE(
        contains(r.out, manifest() + ", all 3 jobs: 3 done, 0 skipped, 0 failed; " + settings))
        << r.out;
    // The first and the last match are at the same place only if the settings occur once; the
    // check above has shown that they occur at all.
    EXPECT_EQ(r.out.find(settings), r.out.rfind(settings)) << r.out;
    fs::create_directories(dir.path("plain"));
    // The same inputs in one process with a single report give the expected audio and the expected
    // rows for the checks below.
    const RunResult plain = runQuillmere(dir, {"-q", "--report", dir.path("plain.csv"), "-o",
                                               dir.path("plain"), input(1), input(2), input(3)});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    std::string joined;
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(readBytes(output(i)), readBytes(dir.path("plain/" + std::to_string(i) + ".wav")));
        ASSERT_TRUE(pathExists(record(i)));
        const std::string text = readText(record(i));
        EXPECT_TRUE(contains(text, "\"line\": " + std::to_string(i == 3 ? 5 : i + 1))) << text;
        // The record names its report without the folder, as 1.wav.regions.csv.
        EXPECT_TRUE(contains(text, "\"report\": \"" + std::to_string(i) + ".wav.regions.csv\""));
        const std::string report = readText(output(i) + ".regions.csv");
        // Drops the header line, so that the rows of the three reports, joined in manifest order,
        // can be compared with those of the single report.
        joined += report.substr(report.find('\n') + 1);
    }
    const std::string single = readText(dir.path("plain.csv"));
    EXPECT_EQ(single.substr(single.find('\n') + 1), joined);

    const RunResult merge =
        runQuillmere(dir, {"merge-reports", "-o", dir.path("merged.csv"), dir.path("out")});
    ASSERT_EQ(merge.exitCode, 0) << merge.err;
    // The comparison includes the header, so the merge must write it once and keep the jobs in
    // manifest order.
    EXPECT_EQ(readText(dir.path("merged.csv")), single);
    EXPECT_TRUE(contains(merge.out, "merged 3 files")) << merge.out;
    // The same command again: merged.csv is there now, and without -f the merge must refuse to
    // replace it.
    const RunResult again =
        runQuillmere(dir, {"merge-reports", "-o", dir.path("merged.csv"), dir.path("out")});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_TRUE(contains(again.err, dir.path("merged.csv") + " exists (use -f or --force"))
        << again.err;
}

// The interpolating method's reports end with a "repair" column, which the merge carries.
TEST_F(ManifestRun, MergesTheReportsOfTheInterpolatingMethod) {
    Audio clicked = testSignal(2, 4500, 44100, kWav16, 5);
    // Samples are interleaved stereo, so 2 * at is the first channel of frame at: frames 1000 and
    // 3000 change samples 2000 and 6000. The other channel stays as it was.
    for (int64_t at : {1000, 3000}) clicked.samples[2 * at] += 0.6;
    writeAudio(input(2), clicked);
    const std::vector<std::string> method = {"--method", "interpolate"};
    std::vector<std::string> args = method;
    args.insert(args.end(), {"--report", ".regions.csv"});
    ASSERT_EQ(run(args).exitCode, 0);
    fs::create_directories(dir.path("plain"));
    // Starts again from the method alone, or the per-job --report suffix of the first run would be
    // passed on too.
    args = method;
    args.insert(args.end(), {"-q", "--report", dir.path("plain.csv"), "-o", dir.path("plain"),
                             input(1), input(2), input(3)});
    ASSERT_EQ(runQuillmere(dir, args).exitCode, 0);
    const std::string single = readText(dir.path("plain.csv"));
    // Without this, the comparison below could pass with two reports that both lack the extra
    // column.
    ASSERT_TRUE(single.starts_with(render::reportHeader(true))) << single;

    const RunResult merge =
        runQuillmere(dir, {"merge-reports", "-o", dir.path("merged.csv"), dir.path("out")});
    ASSERT_EQ(merge.exitCode, 0) << merge.err;
    EXPECT_EQ(readText(dir.path("merged.csv")), single);
}

// A merge that cannot vouch for every job writes nothing: a report gone, or a job of the
// manifest whose record is not in the folders given.
TEST_F(ManifestRun, MergeWritesNothingWhenAJobCannotBeVouchedFor) {
    // Two different faults are planted after a good run, to show that the merge goes on looking
    // after the first and reports both.
    ASSERT_EQ(run({"-q", "--report", ".regions.csv"}).exitCode, 0);
    fs::create_directories(dir.path("elsewhere"));
    // The record is moved, not deleted: it still exists, but outside the one folder the merge is
    // given. Output 3 and its report stay where they were.
    fs::rename(record(3), dir.path("elsewhere/3.wav.quillmere.json"));
    fs::remove(output(2) + ".regions.csv");
    const RunResult merge =
        runQuillmere(dir, {"merge-reports", "-o", dir.path("merged.csv"), "--summary",
                           dir.path("summary.csv"), dir.path("out")});
    EXPECT_EQ(merge.exitCode, 1);
    EXPECT_TRUE(contains(merge.err, output(2) + ".regions.csv: cannot read the report"))
        << merge.err;
    // The merge is given no manifest on its command line, yet it must name the manifest and the
    // job's line, which is 5 for the third job.
    EXPECT_TRUE(contains(merge.err, manifest() + ":5: " + output(3) + ": no completion record"))
        << merge.err;
    EXPECT_TRUE(contains(merge.err, "merge-reports: nothing written (2 problems)")) << merge.err;
    // The summary is held back along with the merged report, so neither can be taken for a full
    // result.
    EXPECT_FALSE(pathExists(dir.path("merged.csv")));
    EXPECT_FALSE(pathExists(dir.path("summary.csv")));
}

// The second base lets TEST_P hand the method's name to the test, while SetUp still builds a fresh
// folder for each value.
class MergedLabels : public ManifestRun, public ::testing::WithParamInterface<const char*> {};

// Merged into a .txt, the jobs' reports make the Audacity label track one process writes
// for the same files with --report .txt, for either method.
TEST_P(MergedLabels, AreThoseOfOneProcess) {
    Audio clicked = testSignal(2, 4500, 44100, kWav16, 5);
    for (int64_t at : {1000, 3000}) clicked.samples[2 * at] += 0.6;
    writeAudio(input(2), clicked);
    const std::vector<std::string> method = {"--method", GetParam()};
    std::vector<std::string> args = method;
    // The per-job reports are CSV here too; the merge makes labels from them because its own
    // output ends in .txt.
    args.insert(args.end(), {"--report", ".regions.csv"});
    ASSERT_EQ(run(args).exitCode, 0);
    fs::create_directories(dir.path("plain"));
    args = method;
    args.insert(args.end(), {"-q", "--report", dir.path("plain.txt"), "-o", dir.path("plain"),
                             input(1), input(2), input(3)});
    ASSERT_EQ(runQuillmere(dir, args).exitCode, 0);
    const std::string single = readText(dir.path("plain.txt"));
    // Makes sure there are labels to compare, since two empty tracks would be equal as well.
    ASSERT_TRUE(contains(single, ": channel ")) << single;

    const RunResult merge =
        runQuillmere(dir, {"merge-reports", "-o", dir.path("merged.txt"), dir.path("out")});
    ASSERT_EQ(merge.exitCode, 0) << merge.err;
    EXPECT_EQ(readText(dir.path("merged.txt")), single);
}

// GoogleTest builds test names from the returned string, so a method added here must be plain
// letters, digits or underscores, or the name function must change.
INSTANTIATE_TEST_SUITE_P(Methods, MergedLabels, ::testing::Values("plugin", "interpolate"),
                         [](const auto& info) { return std::string(info.param); });

// A merge that misses a job's report would pass for the whole batch's: none is written.
TEST_F(ManifestRun, MergeWritesNothingWhenAReportCannotBeRead) {
    // Here the records are all in place and one report is gone, so the count must be one problem,
    // in the singular.
    ASSERT_EQ(run({"--report", ".regions.csv"}).exitCode, 0);
    fs::remove(output(2) + ".regions.csv");
    const RunResult merge =
        runQuillmere(dir, {"merge-reports", "-o", dir.path("merged.csv"), "--summary",
                           dir.path("summary.csv"), dir.path("out")});
    EXPECT_EQ(merge.exitCode, 1);
    EXPECT_TRUE(contains(merge.err, "2.wav.regions.csv")) << merge.err;
    EXPECT_TRUE(contains(merge.err, "merge-reports: nothing written (1 problem)")) << merge.err;
    EXPECT_FALSE(pathExists(dir.path("merged.csv")));
    EXPECT_FALSE(pathExists(dir.path("summary.csv")));
}

// The manifest's problems come in line order, each as a message of its own, and an output
// written twice is named once (not again for its record).
TEST_F(ManifestRun, ProblemsComeInLineOrderEachNamedOnce) {
    writeManifest("in/1.wav\tout/1.wav\nin/2.wav\tout/1.wav\nin/none.wav\tout/4.wav\nno tab\n");
    const RunResult r = run();
    EXPECT_EQ(r.exitCode, 2);
    const std::string m = manifest();
    // Compares the whole error text, so an extra message, another order or a second mention of the
    // repeated output fails the test.
    EXPECT_EQ(r.err, "quillmere: " + m + ":2: output " + output(1) +
                         " is also written by line 1\n"
                         "quillmere: " +
                         m + ":3: input " + dir.path("in/none.wav") +
                         ": no such file\n"
                         "quillmere: " +
                         m + ":4: expected INPUT<TAB>OUTPUT, found no tab\n");
    EXPECT_TRUE(dir.list("out").empty());
}

TEST_F(ManifestRun, EveryProblemIsListedAndNothingIsWritten) {
    writeManifest(
        "in/1.wav\tout/1.wav\n"
        "in/missing.wav\tout/2.wav\n"
        "in/2.wav out/3.wav\n"
        "in/3.wav\tout/1.wav\n"
        "in/3.wav\tin/1.wav\n");
    const RunResult r = run();
    EXPECT_EQ(r.exitCode, 2);
    // Checks only the start of each message, up to what tells the kind of problem, so the wording
    // after it may change freely.
    for (const std::string line :
         {":2: input ", ":3: expected INPUT<TAB>OUTPUT", ":4: output ", ":5: output "}) {
        EXPECT_TRUE(contains(r.err, manifest() + line)) << r.err;
    }
    EXPECT_TRUE(dir.list("out").empty());
}

TEST_F(ManifestRun, ShardsCoverTheManifestOnce) {
    std::string summaries;
    for (int k = 1; k <= 2; ++k) {
        // Both shards write to the same folder without --resume or --force. A job given to both
        // would find its output there and fail, so exit code 0 twice also shows that the shards do
        // not overlap.
        const RunResult r = run({"--shard", std::to_string(k) + "/2"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        summaries += r.out;
    }
    // Shards count jobs, not manifest lines: three jobs split in two give 2 and 1.
    EXPECT_TRUE(contains(summaries, "shard 1/2 (--shard): 2 of 3 jobs: 2 done")) << summaries;
    EXPECT_TRUE(contains(summaries, "shard 2/2 (--shard): 1 of 3 jobs: 1 done")) << summaries;
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(pathExists(record(i))) << i;
}

TEST_F(ManifestRun, ShardOfASlurmArrayTask) {
    ::setenv("SLURM_ARRAY_TASK_ID", "11", 1);
    ::setenv("SLURM_ARRAY_TASK_MIN", "10", 1);
    ::setenv("SLURM_ARRAY_TASK_MAX", "11", 1);
    // The shard comes from the task's place in the array's range: 11 in 10 to 11 is the second of
    // two. The variables are unset straight after the run, before an ASSERT can leave the test, so
    // that later tests in this process do not run as shards.
    const RunResult r = run();
    ::unsetenv("SLURM_ARRAY_TASK_ID");
    ::unsetenv("SLURM_ARRAY_TASK_MIN");
    ::unsetenv("SLURM_ARRAY_TASK_MAX");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "shard 2/2 (Slurm array task 11): 1 of 3 jobs: 1 done")) << r.out;
    // Jobs are dealt out in turn: the second of two shards gets job 2, and jobs 1 and 3 belong to
    // the first.
    EXPECT_FALSE(pathExists(output(1)));
    EXPECT_TRUE(pathExists(output(2)));
    EXPECT_FALSE(pathExists(output(3)));
}

TEST_F(ManifestRun, FailedLinesAreNamed) {
    // Replaces the second input with nine bytes that are no audio file. The file exists, so the
    // manifest passes its checks and the failure comes while the job runs.
    writeBytes(input(2), {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'});
    const RunResult r = run();
    EXPECT_EQ(r.exitCode, 1);
    // One failed job does not stop the others, but it does make the exit code 1.
    EXPECT_TRUE(contains(r.out, "2 done, 0 skipped, 1 failed")) << r.out;
    // Names the manifest line, 3, not the job's number, 2.
    EXPECT_TRUE(contains(r.err, manifest() + ": failed line 3")) << r.err;
    // A failed job must leave no record, because a record is what --resume goes by.
    EXPECT_FALSE(pathExists(record(2)));
}

// What --resume does with an output that is already there.
struct ResumeCase {
    const char* name;
    // Called between the two runs with the paths of job 2. A plain function pointer is enough as
    // long as the lambdas capture nothing.
    void (*change)(ManifestRun& run, const std::string& input, const std::string& output);
    std::vector<std::string> settings;  // given to the second run
    const char* reason;                 // in the refusal; empty: the job is skipped
    const char* failed = "failed line 3";
};

// Joins the fixture to the cases, so that each starts from its own folder and its own first run.
class Resume : public ManifestRun, public ::testing::WithParamInterface<ResumeCase> {};

// GoogleTest finds this by the argument's type, so it must stay in the namespace of ResumeCase.
// Failures then show the case's name in place of raw bytes.
void PrintTo(const ResumeCase& c, std::ostream* os) {
    *os << c.name;
}

TEST_P(Resume, SkipsCompleteJobsAndRefusesTheRest) {
    ASSERT_EQ(run({"-q"}).exitCode, 0);
    GetParam().change(*this, input(2), output(2));
    // Read after the change, so for a damaged output this holds the damaged bytes: --resume must
    // leave even those alone.
    const auto before = readBytes(output(2));
    std::vector<std::string> args = {"--resume"};
    args.insert(args.end(), GetParam().settings.begin(), GetParam().settings.end());
    const RunResult r = run(args);
    EXPECT_EQ(readBytes(output(2)), before) << "an output --resume does not vouch for is kept";
    // Compared as a std::string, because comparing two char pointers would compare addresses and
    // not text.
    if (std::string(GetParam().reason).empty()) {
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(contains(r.out, "0 done, 3 skipped, 0 failed")) << r.out;
        EXPECT_TRUE(contains(r.out, output(2) + ": complete, skipped")) << r.out;
    } else {
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(contains(r.err, "output " + output(2) + " exists, but " + GetParam().reason))
            << r.err;
        EXPECT_TRUE(contains(r.err, manifest() + ": " + GetParam().failed)) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, Resume,
    ::testing::Values(
        ResumeCase{"Complete", [](ManifestRun&, const std::string&, const std::string&) {}, {}, ""},
        ResumeCase{"BlockSizeDoesNotMatter",
                   [](ManifestRun&, const std::string&, const std::string&) {},
                   {"--block", "64"},
                   ""},
        ResumeCase{"NoRecord",
                   [](ManifestRun&, const std::string&, const std::string& out) {
                       // Only the record goes; the output is still whole, but nothing is left to
                       // show which job made it.
                       fs::remove(out + ".quillmere.json");
                   },
                   {},
                   "it has no completion record"},
        ResumeCase{"OtherSettings",
                   [](ManifestRun&, const std::string&, const std::string&) {},
                   {"--threshold", "0.7"},
                   "it was made with other settings",
                   "failed lines 2, 3, 5"},
        ResumeCase{"InputChanged",
                   [](ManifestRun&, const std::string& in, const std::string&) {
                       // Writes a different signal to the same path, so the input differs in
                       // content while the manifest stays the same.
                       writeAudio(in, testSignal(2, 4500, 44100, kWav16, 9));
                   },
                   {},
                   "the input changed since it was made"},
        ResumeCase{"OutputDamaged",
                   [](ManifestRun&, const std::string&, const std::string& out) {
                       auto bytes = readBytes(out);
                       // Flips one bit in the middle and leaves the size as it was, so a check of
                       // the size alone would not notice.
                       bytes[bytes.size() / 2] ^= 1;
                       writeBytes(out, bytes);
                   },
                   {},
                   "it is not the file its completion record describes"},
        ResumeCase{"RecordCutShort",
                   [](ManifestRun&, const std::string&, const std::string& out) {
                       // Must be read before the next statement, which empties the file on opening
                       // it.
                       const std::string text = readText(out + ".quillmere.json");
                       std::ofstream(out + ".quillmere.json") << text.substr(0, 40);
                   },
                   {},
                   "its completion record " /* ... is not valid (the parser's reason) */}),
    [](const auto& info) { return info.param.name; });

TEST_F(ManifestRun, ResumeWithForceRendersAgainWhatItCannotVouchFor) {
    ASSERT_EQ(run({"-q"}).exitCode, 0);
    // Kept as the expected result: rendering the same input again must give the same bytes.
    const auto rendered = readBytes(output(2));
    fs::remove(record(2));
    // With its record gone and its bytes replaced, job 2 would be refused by --resume alone;
    // --force allows the replacement.
    writeBytes(output(2), {'o', 'l', 'd'});
    const RunResult r = run({"--resume", "--force"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Jobs 1 and 3 are still skipped: --force does not make --resume render complete jobs again.
    EXPECT_TRUE(contains(r.out, "1 done, 2 skipped, 0 failed")) << r.out;
    EXPECT_EQ(readBytes(output(2)), rendered);
    EXPECT_TRUE(pathExists(record(2)));
}

// The record holds its report's digest: a report cut short, even to its header line, is no
// longer the one the job wrote.
TEST_F(ManifestRun, ResumeRefusesAReportThatIsNotTheOneRecorded) {
    ASSERT_EQ(run({"-q", "--report", ".regions.csv"}).exitCode, 0);
    const std::string report = output(2) + ".regions.csv";
    const std::string text = readText(report);
    // Keeps the text up to and including the first newline, which leaves a well-formed report with
    // no rows. The text was read above, before this stream empties the file.
    std::ofstream(report, std::ios::trunc) << text.substr(0, text.find('\n') + 1);
    // The report is asked for again, as in the first run, so the shortened file is the only
    // difference.
    const RunResult r = run({"--resume", "--report", ".regions.csv"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, "output " + output(2) + " exists, but its report " + report +
                                    " is not the one its completion record describes"))
        << r.err;
    EXPECT_TRUE(contains(r.out, "0 done, 2 skipped, 1 failed")) << r.out;
}

// A run stopped (kill -9) after writing a job's record, before putting the output in place
// over the file it replaces, leaves that file and a record describing the render it was
// about to put there, and naming the file it replaces: --resume renders it again.
TEST_F(ManifestRun, ResumeRendersAgainAnOutputThatWasNeverPutInPlace) {
    ASSERT_EQ(run({"-q"}).exitCode, 0);
    const auto rendered = readBytes(output(2));
    // Stands for the file that was to be replaced. It must be written before the stat below, so
    // that the inode, size and time put in the record are those of this file.
    writeBytes(output(2), {'o', 'l', 'd'});
    struct stat st {};
    ASSERT_EQ(::stat(output(2).c_str(), &st), 0);
    auto json = nlohmann::json::parse(readText(record(2)));
    // Adds only this entry; the rest of the record still describes the finished render. The time
    // is in whole nanoseconds: 2 seconds and 5 nanoseconds give 2000000005. The seconds are made
    // 64-bit before the multiplication so that it does not overflow.
    json["replaces"] = {
        {"device", st.st_dev},
        {"inode", st.st_ino},
        {"size", st.st_size},
        {"mtime_ns", int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec}};
    std::ofstream(record(2), std::ios::trunc) << json.dump(2);
    const RunResult r = run({"--resume"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Job 2 is rendered without --force, because the file in its place is the very one the record
    // says it replaces.
    EXPECT_TRUE(contains(r.out, "1 done, 2 skipped, 0 failed")) << r.out;
    EXPECT_EQ(readBytes(output(2)), rendered);

    // The same file changed since (by its user): not passed over, not replaced.
    writeBytes(output(2), {'e', 'd', 'i', 't', 'e', 'd'});
    // The six new bytes match neither the render nor the three-byte file replaced before, so the
    // job must fail.
    const RunResult edited = run({"--resume"});
    EXPECT_EQ(edited.exitCode, 1);
    EXPECT_TRUE(contains(edited.err, "it is not the file its completion record describes"))
        << edited.err;
}

TEST_F(ManifestRun, ExistingOutputsAreRefusedWithoutResumeOrForce) {
    ASSERT_EQ(run({"-q"}).exitCode, 0);
    // Existing outputs count as failures of their jobs, with exit code 1, not as manifest
    // problems, which would give 2.
    const RunResult r = run();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.out, "0 done, 0 skipped, 3 failed")) << r.out;
    EXPECT_TRUE(contains(r.err, "exists (use -f or --force to replace it)")) << r.err;
}

TEST_F(ManifestRun, RecordsTheFramesWrittenAndTheExcerptAsASetting) {
    ASSERT_EQ(run({"-q", "--start", "0.01", "--duration", "0.02"}).exitCode, 0);
    const auto written = nlohmann::json::parse(readText(record(1)));
    // 0.02 seconds at 44100 frames a second is 882 frames; the excerpt starts at frame 441 and
    // lies well inside the input of 4500.
    EXPECT_EQ(written["output"]["frames"], 882) << written.dump();
    EXPECT_EQ(written["summary"]["frames"], 882) << written.dump();
    // The same excerpt is the same setting, so the jobs are accepted as complete.
    EXPECT_EQ(run({"-q", "--resume", "--start", "0.01", "--duration", "0.02"}).exitCode, 0);
    // Only the duration differs, and that is enough: an output of another length must not pass for
    // this one.
    const RunResult longer = run({"--resume", "--start", "0.01", "--duration", "0.03"});
    EXPECT_EQ(longer.exitCode, 1);
    EXPECT_TRUE(contains(longer.err, "it was made with other settings")) << longer.err;
}

TEST_F(ManifestRun, ResumeRendersWhatIsMissing) {
    // Renders job 2 alone, as one shard of two would.
    ASSERT_EQ(run({"-q", "--shard", "2/2"}).exitCode, 0);
    const RunResult r = run({"--resume"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The run over the whole manifest accepts the shard's record, so how the jobs were split is
    // not among the settings compared, and only jobs 1 and 3 are left to render.
    EXPECT_TRUE(contains(r.out, "2 done, 1 skipped, 0 failed")) << r.out;
}

struct UsageCase {
    std::vector<std::string> args;
    const char* message;
};

// Reuses the fixture for its valid manifest and its empty out folder, so a refusal can only come
// from the arguments.
class ManifestUsage : public ManifestRun, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(ManifestUsage, IsRefusedBeforeAnythingIsWritten) {
    std::vector<std::string> args = GetParam().args;
    // The manifest's path is not known when the cases are built, only once the fixture has its
    // folder, so the cases carry a placeholder that is swapped here in a copy of the arguments.
    for (auto& arg : args) {
        if (arg == "MANIFEST") arg = manifest();
    }
    // Does not go through run, which would add --manifest to the cases that are about its absence.
    const RunResult r = runQuillmere(dir, args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(contains(r.err, GetParam().message)) << r.err;
    EXPECT_TRUE(dir.list("out").empty());
}

// An empty message would match any error text, so give a new case words that belong to its own
// refusal. The word MANIFEST is replaced only when it is a whole argument.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ManifestUsage,
    ::testing::Values(
        UsageCase{{"--shard", "1/2", "a.wav", "b.wav"}, "--shard needs --manifest FILE"},
        UsageCase{{"--resume", "a.wav", "b.wav"}, "--resume needs --manifest FILE"},
        UsageCase{{"--manifest", "MANIFEST", "extra.wav"}, "takes no INPUT or OUTPUT"},
        UsageCase{{"--manifest", "MANIFEST", "--shard", "3/2"}, "--shard: '3/2'"},
        UsageCase{{"--manifest", "MANIFEST", "--report", "all.csv"}, "give a suffix such as"},
        UsageCase{{"--manifest", "none.tsv"}, "none.tsv: cannot read the manifest"},
        UsageCase{{"merge-reports"}, "merge-reports: no DIR given"},
        UsageCase{{"merge-reports", "-o", "x.xml", "out"}, "is .csv, .json, .txt or .html"},
        UsageCase{{"merge-reports", "--output=x.xml", "out"}, "is .csv, .json, .txt or .html"},
        UsageCase{{"merge-reports", "--summary"}, "--summary: missing value"},
        UsageCase{{"merge-reports", "--filter", "0.5", "out"},
                  "merge-reports: unknown option '--filter'"},
        UsageCase{{"merge-reports", "-qx", "out"},
                  "merge-reports: unknown option '-x' in '-qx' (see quillmere merge-reports "
                  "--help)"},
        UsageCase{{"merge-reports", "--sumary", "s.csv", "out"},
                  "merge-reports: unknown option '--sumary'; did you mean --summary?"}));

}  // namespace
}  // namespace quillmere::testing
