// Collecting the finished jobs of a batch: order, their rows, and what cannot be read.
#include "batch/merge.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/cli/test_support.hpp"

namespace quillmere::testing {
namespace {

using namespace quillmere::batch;

// The one header these tests accept: finished() writes it at the top of each report and collect()
// passes it on as the list of known headers. A report that opens with anything else is refused as
// not a region report.
constexpr const char* kHeader = "file,channel,start,peak";

// Truncates an existing file, so a second write replaces a report or record instead of adding to
// it. Binary mode keeps the bytes as given, which the sizes and digests in the records depend on.
void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Each test first fakes finished jobs on disk with finished(), may then damage them, and calls
// collect(), which fills `problems`. Jobs are tied to the manifest by its path and the line number
// in their record; the output names need not agree with the manifest's.
class Merge : public ::testing::Test {
  protected:
    // A finished job: its record and report beside `output`.
    void finished(const std::string& output, const std::string& manifest, int line,
                  const std::vector<std::string>& rows, int64_t frames = 100) {
        // Neither the input nor the output is created: only their names go into the record, so
        // collecting has to work from the record and the report alone.
        CompletionRecord r;
        r.version = "1.0.0";
        r.input = "/in/" + std::to_string(line) + ".wav";
        r.output = output;
        r.frames = frames;
        r.manifest = manifest;
        r.line = line;
        r.summary = {{"frames", frames}, {"regions", rows.size()}, {"change_peak", 0.5}};
        r.settings = nlohmann::json::object();
        // Only the file name is recorded, since a report is looked up beside its record. For
        // output "a/y.wav" that is "y.wav.csv".
        r.report = std::filesystem::path(output).filename().string() + ".csv";
        std::string report = std::string(kHeader) + "\n";
        for (const auto& row : rows) report += row + "\n";
        // The digest is taken from the same string that is written below, so record and report
        // agree until a test changes one of them.
        r.reportDigest = FileDigest{static_cast<int64_t>(report.size()), sha256Hex(report)};
        writeText(output + ".csv", report);
        writeText(recordPath(output), recordText(r));
    }

    std::vector<FinishedJob> collect(const std::vector<std::string>& folders) {
        return collectFinishedJobs(folders, {kHeader}, problems);
    }

    // A manifest of `lines` jobs, one on each of its first lines.
    std::string manifest(int lines) {
        std::string text;
        // For i = 2 this gives "in2.wav", a tab and "x.wav". All lines name x.wav, which is why
        // the report of a job without a record speaks of x.wav even when finished() used another
        // output name.
        for (int i = 1; i <= lines; ++i) text += "in" + std::to_string(i) + ".wav\tx.wav\n";
        writeText(dir.path("m.tsv"), text);
        return dir.path("m.tsv");
    }

    TempDir dir;
    // Filled by collect(). The fixture is built anew for each test, so it starts empty.
    std::vector<std::string> problems;
};

TEST_F(Merge, RowsInManifestOrderWhateverFolderHoldsThem) {
    ::mkdir(dir.path("a").c_str(), 0755);
    ::mkdir(dir.path("b").c_str(), 0755);
    ::mkdir(dir.path("b/deep").c_str(), 0755);
    const std::string m = manifest(3);
    finished(dir.path("b/deep/x.wav"), m, 3, {"/in/3.wav,1,0.5,0.25"});
    finished(dir.path("a/y.wav"), m, 1, {"/in/1.wav,1,0.1,0.5", "/in/1.wav,2,0.2,0.75"});
    finished(dir.path("b/z.wav"), m, 2, {});
    const auto jobs = collect({dir.path("b"), dir.path("a"), dir.path("a")});
    // The message is only evaluated when the check fails, so front() is not reached on an empty
    // list.
    EXPECT_TRUE(problems.empty()) << problems.front();
    ASSERT_EQ(jobs.size(), 3u);  // a/ given twice, taken once
    EXPECT_EQ(jobs[0].record.line, 1);
    EXPECT_EQ(jobs[2].record.line, 3);
    EXPECT_EQ(jobs[0].rows,
              (std::vector<std::string>{"/in/1.wav,1,0.1,0.5", "/in/1.wav,2,0.2,0.75"}));
    // A job that found no regions still counts as finished: it is kept with an empty list of rows.
    EXPECT_TRUE(jobs[1].rows.empty());
    EXPECT_EQ(jobs[2].rows, (std::vector<std::string>{"/in/3.wav,1,0.5,0.25"}));
    EXPECT_EQ(jobs[2].recordFile, dir.path("b/deep/x.wav.quillmere.json"));
    EXPECT_EQ(jobs[2].record.summary["regions"], 1);
}

TEST_F(Merge, UnreadableRecordsAndReportsAreNamed) {
    const std::string m = manifest(3);
    finished(dir.path("good.wav"), m, 1, {"/in/1.wav,1,0.1,0.5"});
    writeText(dir.path("bad.wav.quillmere.json"), "{not json");
    finished(dir.path("lost.wav"), m, 2, {});
    std::filesystem::remove(dir.path("lost.wav.csv"));
    finished(dir.path("other.wav"), m, 3, {});
    // This breaks both the header and the digest. The problem expected below names the header, so
    // that check has to be reported before the digest.
    writeText(dir.path("other.wav.csv"), "something,else\n");
    const auto jobs = collect({dir.dir(), dir.path("nowhere")});
    ASSERT_EQ(jobs.size(), 1u);
    ASSERT_EQ(problems.size(), 4u);
    // The order in which a directory lists its files is not fixed, so the problems are sorted by
    // path before they are compared one by one.
    std::sort(problems.begin(), problems.end());
    // Only the start is compared, because the rest carries the reason the text could not be
    // parsed.
    EXPECT_TRUE(problems[0].starts_with(dir.path("bad.wav.quillmere.json") + ": not a valid"));
    EXPECT_EQ(problems[1], dir.path("lost.wav.csv") + ": cannot read the report named by " +
                               dir.path("lost.wav.quillmere.json"));
    EXPECT_EQ(problems[2], dir.path("nowhere") + ": no such directory");
    EXPECT_EQ(problems[3], dir.path("other.wav.csv") + ": not a region report (unexpected header)");
}

// What merging finds when the folders are not as the jobs left them: each damage is named,
// and the job it touches is not merged.
struct DamageCase {
    const char* name;
    // A plain function pointer, so the damages below have to be lambdas that capture nothing; all
    // they get is the folder.
    void (*damage)(const TempDir& dir);
    std::string problem;  // among the problems, "{D}" standing for the folder; "": none
    std::size_t jobs;     // the jobs merged
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a failing case;
// otherwise it would dump the raw bytes of the struct.
void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

class MergeDamage : public Merge, public ::testing::WithParamInterface<DamageCase> {};

// Starts from three sound jobs with 2, 1 and 0 rows, applies one damage and collects again. A case
// expecting 2 jobs loses just the damaged one, so the others must survive it.
TEST_P(MergeDamage, IsNamedAndItsJobLeftOut) {
    const std::string m = manifest(3);
    ::mkdir(dir.path("a").c_str(), 0755);
    finished(dir.path("a/1.wav"), m, 1, {"/in/1.wav,1,0.1,0.5", "/in/1.wav,2,0.2,0.75"});
    finished(dir.path("a/2.wav"), m, 2, {"/in/2.wav,1,0.1,0.5"});
    finished(dir.path("a/3.wav"), m, 3, {});
    GetParam().damage(dir);
    const auto jobs = collect({dir.path("a")});
    std::string expected = GetParam().problem;
    // Replaces one "{D}" per round, as a message may hold several; the 3 below is the length of
    // "{D}". The loop ends because the folder's path does not contain the mark itself.
    for (std::size_t at; (at = expected.find("{D}")) != std::string::npos;) {
        expected.replace(at, 3, dir.dir());
    }
    if (expected.empty()) {
        EXPECT_TRUE(problems.empty()) << problems.front();
    } else {
        // Among them (a record that cannot be taken also leaves its line without one).
        EXPECT_NE(std::find(problems.begin(), problems.end(), expected), problems.end())
            << expected << "\nnot in:\n"
            << (problems.empty() ? "" : problems.front());
    }
    EXPECT_EQ(jobs.size(), GetParam().jobs);
    std::size_t rows = 0;
    for (const auto& job : jobs) rows += job.rows.size();
    EXPECT_LE(rows, 3u) << "rows merged twice";
}

// Keeps the first `keep` bytes of job 1's report and leaves its record alone. The header is 23
// bytes, so 24 keeps it with its line break, and 24 + 10 = 34 also keeps "/in/1.wav," from the
// first row.
void cutReport(const TempDir& dir, std::size_t keep) {
    const std::string text = readText(dir.path("a/1.wav.csv"));
    writeText(dir.path("a/1.wav.csv"), text.substr(0, keep));
}

// Changes only the report's name; the digest stays, so the record is refused for the name and not
// for a field it lacks.
std::string withReportField(const std::string& record, const std::string& report) {
    auto json = nlohmann::json::parse(record);
    json["report"] = report;
    return json.dump(2);
}

// A cut that spares the header can only be told by the digest, even where the remaining text is a
// well-formed report without rows. An empty file already fails at the header and gets that message
// instead.
INSTANTIATE_TEST_SUITE_P(
    Folders, MergeDamage,
    ::testing::Values(
        DamageCase{"ReportCutMidRow",
                   [](const TempDir& dir) { cutReport(dir, std::string(kHeader).size() + 1 + 10); },
                   "{D}/a/1.wav.csv: not the report its completion record describes (cut short "
                   "or changed)",
                   2},
        DamageCase{"ReportCutToItsHeader",
                   [](const TempDir& dir) { cutReport(dir, std::string(kHeader).size() + 1); },
                   "{D}/a/1.wav.csv: not the report its completion record describes (cut short "
                   "or changed)",
                   2},
        DamageCase{"ReportEmpty", [](const TempDir& dir) { cutReport(dir, 0); },
                   "{D}/a/1.wav.csv: not a region report (unexpected header)", 2},
        DamageCase{"ReportALinkToADevice",
                   [](const TempDir& dir) {
                       // The link cannot be created while the report still has that name, so the
                       // report goes first.
                       std::filesystem::remove(dir.path("a/1.wav.csv"));
                       // /dev/zero never reaches an end, so a plain read of the whole file would
                       // not return. The link has to be turned down before its content is read.
                       std::filesystem::create_symlink("/dev/zero", dir.path("a/1.wav.csv"));
                   },
                   "{D}/a/1.wav.csv: cannot read the report named by {D}/a/1.wav.quillmere.json",
                   2},
        DamageCase{"RecordNamingAReportElsewhere",
                   [](const TempDir& dir) {
                       const std::string path = dir.path("a/1.wav.quillmere.json");
                       writeText(path, withReportField(readText(path), "../../../etc/passwd"));
                   },
                   "{D}/a/1.wav.quillmere.json: not a valid completion record (its report is "
                   "not a file name beside it)",
                   2},
        DamageCase{"CopyOfARecordInASubfolderIsTakenOnce",
                   [](const TempDir& dir) {
                       ::mkdir(dir.path("a/copy").c_str(), 0755);
                       // The report is not copied along. As no problem is expected, the second
                       // record must be recognised as the same one without its report being looked
                       // for in a/copy.
                       std::filesystem::copy_file(dir.path("a/1.wav.quillmere.json"),
                                                  dir.path("a/copy/1.wav.quillmere.json"));
                   },
                   "", 3},
        DamageCase{"TwoRecordsOfALineThatDiffer",
                   [](const TempDir& dir) {
                       ::mkdir(dir.path("a/other").c_str(), 0755);
                       std::filesystem::copy_file(dir.path("a/2.wav.quillmere.json"),
                                                  dir.path("a/other/9.wav.quillmere.json"));
                       const std::string path = dir.path("a/other/9.wav.quillmere.json");
                       auto json = nlohmann::json::parse(readText(path));
                       json["output"]["path"] = dir.path("a/other/9.wav");
                       writeText(path, json.dump(2));
                   },
                   "{D}/a/2.wav.quillmere.json and {D}/a/other/9.wav.quillmere.json: two "
                   "completion records of one job that differ ({D}/m.tsv line 2)",
                   2},
        DamageCase{
            "JobWithoutARecord",
            [](const TempDir& dir) { std::filesystem::remove(dir.path("a/2.wav.quillmere.json")); },
            "{D}/m.tsv:2: {D}/x.wav: no completion record in the folders given (not "
            "rendered yet, or its folder is missing)",
            2}),
    [](const auto& info) { return std::string(info.param.name); });

// The raw line is a,"b,c","say ""hi""",,e. A comma inside quotes does not split, a doubled quote
// stands for one, and nothing between two commas is still a field.
TEST(SplitCsvLine, QuotedFields) {
    EXPECT_EQ(splitCsvLine("a,\"b,c\",\"say \"\"hi\"\"\",,e"),
              (std::vector<std::string>{"a", "b,c", "say \"hi\"", "", "e"}));
    // An empty line has one empty field, not zero fields.
    EXPECT_EQ(splitCsvLine(""), (std::vector<std::string>{""}));
}

}  // namespace
}  // namespace quillmere::testing
