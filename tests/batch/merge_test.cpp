// Collecting the finished jobs of a batch: order, their rows, and what cannot be read.
#include "merge.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "test_support.hpp"

namespace quillmere::testing {
namespace {

using namespace quillmere::batch;

constexpr const char* kHeader = "file,channel,start,peak";

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class Merge : public ::testing::Test {
  protected:
    // A finished job: its record and report beside `output`.
    void finished(const std::string& output, const std::string& manifest, int line,
                  const std::vector<std::string>& rows, int64_t frames = 100) {
        CompletionRecord r;
        r.version = "1.0.0";
        r.input = "/in/" + std::to_string(line) + ".wav";
        r.output = output;
        r.frames = frames;
        r.manifest = manifest;
        r.line = line;
        r.summary = {{"frames", frames}, {"regions", rows.size()}, {"change_peak", 0.5}};
        r.settings = nlohmann::json::object();
        r.report = std::filesystem::path(output).filename().string() + ".csv";
        std::string report = std::string(kHeader) + "\n";
        for (const auto& row : rows) report += row + "\n";
        r.reportDigest = FileDigest{static_cast<int64_t>(report.size()), sha256Hex(report)};
        writeText(output + ".csv", report);
        writeText(recordPath(output), recordText(r));
    }

    std::vector<FinishedJob> collect(const std::vector<std::string>& folders) {
        return collectFinishedJobs(folders, {kHeader}, problems);
    }

    TempDir dir;
    std::vector<std::string> problems;
};

TEST_F(Merge, RowsInManifestOrderWhateverFolderHoldsThem) {
    ::mkdir(dir.path("a").c_str(), 0755);
    ::mkdir(dir.path("b").c_str(), 0755);
    ::mkdir(dir.path("b/deep").c_str(), 0755);
    finished(dir.path("b/deep/x.wav"), "/m.tsv", 3, {"/in/3.wav,1,0.5,0.25"});
    finished(dir.path("a/y.wav"), "/m.tsv", 1, {"/in/1.wav,1,0.1,0.5", "/in/1.wav,2,0.2,0.75"});
    finished(dir.path("b/z.wav"), "/m.tsv", 2, {});
    const auto jobs = collect({dir.path("b"), dir.path("a"), dir.path("a")});
    EXPECT_TRUE(problems.empty()) << problems.front();
    ASSERT_EQ(jobs.size(), 3u);  // a/ given twice, taken once
    EXPECT_EQ(jobs[0].record.line, 1);
    EXPECT_EQ(jobs[2].record.line, 3);
    EXPECT_EQ(jobs[0].rows,
              (std::vector<std::string>{"/in/1.wav,1,0.1,0.5", "/in/1.wav,2,0.2,0.75"}));
    EXPECT_TRUE(jobs[1].rows.empty());
    EXPECT_EQ(jobs[2].rows, (std::vector<std::string>{"/in/3.wav,1,0.5,0.25"}));
    EXPECT_EQ(jobs[2].recordFile, dir.path("b/deep/x.wav.quillmere.json"));
    EXPECT_EQ(jobs[2].record.summary["regions"], 1);
}

TEST_F(Merge, UnreadableRecordsAndReportsAreNamed) {
    finished(dir.path("good.wav"), "/m.tsv", 1, {"/in/1.wav,1,0.1,0.5"});
    writeText(dir.path("bad.wav.quillmere.json"), "{not json");
    finished(dir.path("lost.wav"), "/m.tsv", 2, {});
    std::filesystem::remove(dir.path("lost.wav.csv"));
    finished(dir.path("other.wav"), "/m.tsv", 3, {});
    writeText(dir.path("other.wav.csv"), "something,else\n");
    const auto jobs = collect({dir.dir(), dir.path("nowhere")});
    ASSERT_EQ(jobs.size(), 1u);
    ASSERT_EQ(problems.size(), 4u);
    std::sort(problems.begin(), problems.end());
    EXPECT_TRUE(problems[0].starts_with(dir.path("bad.wav.quillmere.json") + ": not a valid"));
    EXPECT_EQ(problems[1], dir.path("lost.wav.csv") + ": cannot read the report named by " +
                               dir.path("lost.wav.quillmere.json"));
    EXPECT_EQ(problems[2], dir.path("nowhere") + ": no such directory");
    EXPECT_EQ(problems[3], dir.path("other.wav.csv") + ": not a region report (unexpected header)");
}

TEST(SplitCsvLine, QuotedFields) {
    EXPECT_EQ(splitCsvLine("a,\"b,c\",\"say \"\"hi\"\"\",,e"),
              (std::vector<std::string>{"a", "b,c", "say \"hi\"", "", "e"}));
    EXPECT_EQ(splitCsvLine(""), (std::vector<std::string>{""}));
}

}  // namespace
}  // namespace quillmere::testing
