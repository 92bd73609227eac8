// What one render promises about the regions it reports, checked through the quillmere
// binary: an excerpt's report lists exactly the whole file's regions that
// lie in the excerpt, cut to it, counted from its first sample; nothing before it or after.
// And the CSV report keeps any file name one field, as a spreadsheet reads it (RFC 4180).
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "render/report.hpp"
#include "tests/cli/test_support.hpp"

namespace quillmere::testing {
namespace {

constexpr int kRate = 44100;

// channel, start_sample, end_sample and the last column (the repair, or the level)
using Row = std::tuple<int, int64_t, int64_t, std::string>;

std::vector<Row> readRegions(const std::string& path, bool withRepair) {
    std::vector<Row> rows;
    std::istringstream in(readText(path));
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, ',');) fields.push_back(field);
        if (fields.size() < 8) {
            ADD_FAILURE() << "a short row: " << line;
            continue;
        }
        rows.emplace_back(std::atoi(fields[1].c_str()), std::atoll(fields[4].c_str()),
                          std::atoll(fields[5].c_str()), withRepair ? fields.back() : "");
    }
    return rows;
}

// With --method interpolate a run is reported by the repairer, which starts from the file's
// first sample: the runs before the excerpt are not the excerpt's.
TEST(ExcerptRegions, AreTheWholeFilesRunsInsideItCountedFromItsStart) {
    TempDir dir;
    writeAudio(dir.path("in.wav"),
               testSignal(2, 2 * kRate, kRate, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 60));
    const auto render = [&](const std::vector<std::string>& span, const std::string& name) {
        std::vector<std::string> args = {"-q", "--report", dir.path(name + ".csv")};
        args.insert(args.end(), {"--method", "interpolate"});
        args.insert(args.end(), span.begin(), span.end());
        args.insert(args.end(), {dir.path("in.wav"), dir.path(name + ".wav")});
        const RunResult run = runQuillmere(dir, args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return readRegions(dir.path(name + ".csv"), true);
    };
    const std::vector<Row> whole = render({}, "whole");
    const int64_t start = kRate / 2, length = kRate;
    const std::vector<Row> excerpt = render({"--start", "0.5", "--duration", "1"}, "excerpt");
    std::vector<Row> expected;
    for (const auto& [channel, from, to, last] : whole) {
        const int64_t a = std::max(from, start), b = std::min(to, start + length);
        if (a < b) expected.emplace_back(channel, a - start, b - start, last);
    }
    ASSERT_GT(expected.size(), 5u) << "the excerpt holds clicks";
    ASSERT_LT(expected.size(), whole.size()) << "and the rest of the file too";
    EXPECT_EQ(excerpt, expected);
}

struct FieldCase {
    const char* name;
    std::string text;
    std::string field;
};

void PrintTo(const FieldCase& c, std::ostream* os) {
    *os << c.name;
}

class CsvField : public ::testing::TestWithParam<FieldCase> {};

// A name with a comma, a quote or a line break is quoted, its quotes doubled; any other
// name stands as it is.
TEST_P(CsvField, IsOneFieldAsASpreadsheetReadsIt) {
    EXPECT_EQ(render::csvField(GetParam().text), GetParam().field);
    const std::string row =
        render::reportRow(GetParam().text, 44100, render::Region{1, 441, 882, 0.5});
    EXPECT_EQ(row, GetParam().field + ",1,0.010000,0.020000,441,882,0.5,-6.0\n");
}

INSTANTIATE_TEST_SUITE_P(Table, CsvField,
                         ::testing::Values(FieldCase{"Plain", "side a.wav", "side a.wav"},
                                           FieldCase{"Comma", "a,b.wav", "\"a,b.wav\""},
                                           FieldCase{"Quote", "say \"hi\".wav",
                                                     "\"say \"\"hi\"\".wav\""},
                                           FieldCase{"OnlyAQuote", "\"", "\"\"\"\""},
                                           FieldCase{"LineBreak", "a\nb.wav", "\"a\nb.wav\""},
                                           FieldCase{"CarriageReturn", "a\rb.wav", "\"a\rb.wav\""}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillmere::testing
