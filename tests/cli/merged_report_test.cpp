// The joined report of a batch: region rows under the one header, JSON with each file's
// summary and regions, and the summary table.
#include "cli/merged_report.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "cli/errors.hpp"
#include "render/report.hpp"

namespace quillmere::testing {
namespace {

using namespace quillmere::cli;

using render::reportHeader;

// Builds a finished job by hand, so no audio is rendered. The input path is made from the line
// number: job(2, ...) has the input /in/2.wav. The header is not set here; a test that depends on
// the repair column sets it afterwards.
batch::FinishedJob job(int line, const std::string& output, std::vector<std::string> rows,
                       int64_t frames) {
    batch::FinishedJob j;
    j.record.input = "/in/" + std::to_string(line) + ".wav";
    j.record.output = output;
    j.record.manifest = "/m.tsv";
    j.record.line = line;
    j.record.frames = frames;
    // The region count is taken from the rows before they are moved into the job below; after the
    // move it could read 0.
    j.record.summary = {
        {"frames", frames}, {"repaired_regions", rows.size()}, {"change_peak", 0.5}};
    j.rows = std::move(rows);
    return j;
}

// One report row without its line end. The quoted file name holds a comma, so splitting on commas
// alone would shift the later cells. The times belong to samples 20 and 40 at 44100 Hz: 20 / 44100
// = 0.000454 and 40 / 44100 = 0.000907.
const std::string kRow = "\"/in/a,b.wav\",2,0.000454,0.000907,20,40,0.25,-12.0";

TEST(MergedReport, CsvIsTheRowsUnderOneHeader) {
    const std::vector<batch::FinishedJob> jobs = {job(1, "/o/1.wav", {kRow, kRow}, 10),
                                                  job(2, "/o/2.wav", {}, 10),
                                                  job(3, "/o/3.wav", {kRow}, 10)};
    // The job without rows adds nothing, not even a blank line, and an empty batch still yields
    // the header.
    EXPECT_EQ(mergedCsv(jobs), reportHeader() + kRow + "\n" + kRow + "\n" + kRow + "\n");
    EXPECT_EQ(mergedCsv({}), reportHeader());
}

// Records hold at most 2^53 frames each; a sum that would still overflow is an error, never
// a wrapped total.
TEST(MergedReport, FrameTotalThatWouldOverflowIsAnError) {
    // Either count fits in an int64_t, but their sum does not; the single job below shows that the
    // largest value alone is still accepted.
    const std::vector<batch::FinishedJob> jobs = {job(1, "/o/1.wav", {}, INT64_MAX),
                                                  job(2, "/o/2.wav", {}, INT64_MAX)};
    EXPECT_THROW(mergedJson(jobs), FileError);
    EXPECT_NO_THROW(mergedJson({job(1, "/o/1.wav", {}, INT64_MAX)}));
}

TEST(MergedReport, JsonHoldsEachFileWithItsRegionsAndTotals) {
    const auto json = nlohmann::json::parse(
        mergedJson({job(1, "/o/1.wav", {kRow}, 44100), job(2, "/o/2, two.wav", {}, 100)}));
    ASSERT_EQ(json["files"].size(), 2u);
    const auto& first = json["files"][0];
    EXPECT_EQ(first["input"], "/in/1.wav");
    EXPECT_EQ(first["output"], "/o/1.wav");
    EXPECT_EQ(first["manifest"], "/m.tsv");
    EXPECT_EQ(first["line"], 1);
    EXPECT_EQ(first["frames"], 44100);
    EXPECT_EQ(first["change_peak"], 0.5);
    EXPECT_EQ(first["repaired_regions"], 1);
    ASSERT_EQ(first["regions"].size(), 1u);
    const auto& region = first["regions"][0];
    EXPECT_EQ(region["file"], "/in/a,b.wav");
    EXPECT_EQ(region["channel"], 2);
    // JSON numbers compare by value, so 2.0 would pass the check above; the integer type has to be
    // tested separately.
    EXPECT_TRUE(region["channel"].is_number_integer());
    EXPECT_EQ(region["start_seconds"], 0.000454);
    EXPECT_EQ(region["start_sample"], 20);
    EXPECT_EQ(region["end_sample"], 40);
    EXPECT_EQ(region["peak"], 0.25);
    EXPECT_EQ(region["peak_dbfs"], -12.0);
    EXPECT_TRUE(json["files"][1]["regions"].empty());
    EXPECT_EQ(json["totals"]["files"], 2);
    EXPECT_EQ(json["totals"]["frames"], 44200);
    EXPECT_EQ(json["totals"]["regions"], 1);
}

// Reports of the interpolating method end with a "repair" column: it is carried, and left
// empty in the rows of reports without it.
TEST(MergedReport, CarriesTheRepairColumn) {
    batch::FinishedJob withRepair = job(1, "/o/1.wav", {kRow + ",too long"}, 10);
    withRepair.header = reportHeaders()[1];
    batch::FinishedJob plain = job(2, "/o/2.wav", {kRow}, 10);
    plain.header = reportHeaders()[0];
    EXPECT_EQ(reportHeaders()[1] + "\n", reportHeader(true));
    // One job with the column widens the table for the whole batch. The plain row then ends in a
    // comma, which gives it an empty ninth cell under the ninth heading.
    EXPECT_EQ(mergedCsv({withRepair, plain}),
              reportHeader(true) + kRow + ",too long\n" + kRow + ",\n");
    EXPECT_EQ(mergedCsv({plain}), reportHeader() + kRow + "\n");
    const auto json = nlohmann::json::parse(mergedJson({withRepair, plain}));
    EXPECT_EQ(json["files"][0]["regions"][0]["repair"], "too long");
    EXPECT_EQ(json["files"][0]["regions"][0]["peak"], 0.25);
    // In JSON the key is left out, where the CSV has an empty cell.
    EXPECT_FALSE(json["files"][1]["regions"][0].contains("repair"));
}

TEST(MergedReport, SummaryTableOneRowAFile) {
    // Columns that the summary has no value for, such as channels and seconds, become empty cells,
    // while a region count of zero is written as 0. The output path with a comma is quoted.
    EXPECT_EQ(summaryCsv({job(1, "/o/1.wav", {kRow}, 10), job(2, "/o/2, two.wav", {}, 20)}),
              "input,output,manifest,line,channels,sample_rate,frames,seconds,repaired_regions,"
              "change_peak,change_rms,clipped,non_finite\n"
              "/in/1.wav,/o/1.wav,/m.tsv,1,,,10,,1,0.5,,,\n"
              "/in/2.wav,\"/o/2, two.wav\",/m.tsv,2,,,20,,0,0.5,,,\n");
}

}  // namespace
}  // namespace quillmere::testing
