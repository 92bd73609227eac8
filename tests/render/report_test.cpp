/*
 * Checks the text that a report turns into and the form chosen from a path. One builder fills the
 * sample reports with fixed statistics. The CSV and label forms are compared character for
 * character, while the JSON form is parsed back and compared field by field.
 */
#include "render/report.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quillmere::testing {
namespace {

using namespace quillmere::render;

FileReport oneFile(const std::string& input, std::vector<Region> regions) {
    FileReport file;
    file.input = input;
    file.output = "out/" + input;
    file.stats.channels = 2;
    file.stats.sampleRate = 44100;
    file.stats.frames = 88200;
    file.stats.written = 88200;
    file.stats.changePeak = 0.25;
    file.stats.changeSquares = 0.5;
    file.stats.changeSamples = 2;
    file.settings = "--filter 0.5";
    file.regions = std::move(regions);
    return file;
}

// The second region starts earlier than the first, so the expected text also shows that regions
// keep their given order and are not sorted by time.
const std::vector<FileReport> kOne = {
    oneFile("a.wav", {Region{1, 44100, 44541, 0.5}, Region{2, 22050, 22060, 0.01}})};
const std::vector<FileReport> kTwo = {oneFile("a.wav", {Region{1, 44100, 44541, 0.5}}),
                                      oneFile("b\tc.wav", {Region{2, 441, 882, 0.1}})};
const std::vector<FileReport> kNone;

struct TextCase {
    const char* name;
    ReportFormat format;
    const std::vector<FileReport>* files;
    std::string expected;
};

// GoogleTest finds this overload by argument lookup and prints the case's name instead of the
// struct's bytes.
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

class ReportText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ReportText, IsExactlyTheForm) {
    EXPECT_EQ(reportText(GetParam().format, *GetParam().files), GetParam().expected);
}

// Times have six decimals and levels one: 44541 / 44100 gives 1.010000, and 20 * log10(0.5) gives
// -6.0. The label form has no header line, so an empty list gives an empty text.
INSTANTIATE_TEST_SUITE_P(
    Report, ReportText,
    ::testing::Values(
        TextCase{"CsvOneFile", ReportFormat::kCsv, &kOne,
                 "file,channel,start_seconds,end_seconds,start_sample,end_sample,peak,peak_dbfs\n"
                 "a.wav,1,1.000000,1.010000,44100,44541,0.5,-6.0\n"
                 "a.wav,2,0.500000,0.500227,22050,22060,0.01,-40.0\n"},
        TextCase{"LabelsOneFile", ReportFormat::kAudacityLabels, &kOne,
                 "1.000000\t1.010000\tchannel 1, -6.0 dBFS\n"
                 "0.500000\t0.500227\tchannel 2, -40.0 dBFS\n"},
        // Several files: each label names its input; a tab in a name cannot split the line.
        TextCase{"LabelsTwoFiles", ReportFormat::kAudacityLabels, &kTwo,
                 "1.000000\t1.010000\ta.wav: channel 1, -6.0 dBFS\n"
                 "0.010000\t0.020000\tb c.wav: channel 2, -20.0 dBFS\n"},
        TextCase{"LabelsNoRegions", ReportFormat::kAudacityLabels, &kNone, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Report, JsonHoldsEveryFileWithItsSummarySettingsAndRegions) {
    const auto json = nlohmann::json::parse(reportText(ReportFormat::kJson, kTwo));
    ASSERT_EQ(json["files"].size(), 2u);
    const auto& a = json["files"][0];
    EXPECT_EQ(a["input"], "a.wav");
    EXPECT_EQ(a["output"], "out/a.wav");
    EXPECT_EQ(a["channels"], 2);
    EXPECT_EQ(a["sample_rate"], 44100);
    EXPECT_EQ(a["frames"], 88200);
    EXPECT_EQ(a["seconds"], 2.0);
    EXPECT_EQ(a["change_peak"], 0.25);
    EXPECT_EQ(a["change_rms"], 0.5);
    EXPECT_EQ(a["settings"], "--filter 0.5");
    ASSERT_EQ(a["regions"].size(), 1u);
    const auto& region = a["regions"][0];
    EXPECT_EQ(region["channel"], 1);
    EXPECT_EQ(region["start_sample"], 44100);
    EXPECT_EQ(region["end_sample"], 44541);
    EXPECT_EQ(region["start_seconds"], 1.0);
    // Compared exactly, so the JSON must carry the full double, not the six decimals of the CSV
    // form.
    EXPECT_EQ(region["end_seconds"], 44541.0 / 44100.0);
    EXPECT_EQ(region["peak"], 0.5);
    EXPECT_NEAR(region["peak_dbfs"].get<double>(), -6.0206, 1e-4);
    // The tab survives here, since JSON can escape it, whereas the label form shows a space.
    EXPECT_EQ(json["files"][1]["input"], "b\tc.wav");
    EXPECT_EQ(json["totals"]["files"], 2);
    EXPECT_EQ(json["totals"]["frames"], 176400);
    EXPECT_EQ(json["totals"]["regions"], 2);
}

TEST(Report, JsonReplacesBytesThatAreNotUtf8) {
    // The byte e9 followed by a full stop is not valid UTF-8, and the parser would throw on it.
    // The report must hold U+FFFD, the bytes ef bf bd, in its place.
    const auto json =
        nlohmann::json::parse(reportText(ReportFormat::kJson, {oneFile("caf\xe9.wav", {})}));
    EXPECT_EQ(json["files"][0]["input"], "caf\xef\xbf\xbd.wav");
}

struct ExtensionCase {
    const char* path;
    std::optional<ReportFormat> format;
};

class ReportExtension : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(ReportExtension, ChoosesTheForm) {
    EXPECT_EQ(reportFormatFor(GetParam().path), GetParam().format);
}

// Only the last extension counts, in either letter case: "dir.x/R.CSV" is CSV, "r.csv.bak" has no
// form, and neither has "csv", which lacks a dot.
INSTANTIATE_TEST_SUITE_P(
    Report, ReportExtension,
    ::testing::Values(ExtensionCase{"r.csv", ReportFormat::kCsv},
                      ExtensionCase{"dir.x/R.CSV", ReportFormat::kCsv},
                      ExtensionCase{"r.json", ReportFormat::kJson},
                      ExtensionCase{"labels.txt", ReportFormat::kAudacityLabels},
                      ExtensionCase{"r.xml", std::nullopt}, ExtensionCase{"csv", std::nullopt},
                      ExtensionCase{"r", std::nullopt}, ExtensionCase{"r.csv.bak", std::nullopt}));

}  // namespace
}  // namespace quillmere::testing
