// End-to-end tests of what the renderer says about its work: the report in its three forms,
// the floor of what counts as a region, and the settings at the end of the summary line.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/cli/test_support.hpp"

namespace quillmere::testing {
namespace {

// Double samples store the computed amplitudes in the test inputs without rounding them to an
// integer format.
constexpr int kWavDouble = SF_FORMAT_WAV | SF_FORMAT_DOUBLE;

// Silence with twelve clicks of falling size, alternately in each channel: repairs from
// about -9 dBFS down to below -30 dBFS.
Audio gradedClicks() {
    // The samples are interleaved, so 60000 stereo frames take 120000 values. The last click is at
    // frame 2000 + 4500 * 11 = 51500, which leaves 8500 silent frames after it.
    Audio audio{2, 44100, kWavDouble, std::vector<double>(2 * 60000, 0.0)};
    double amplitude = 0.9;
    for (int k = 0; k < 12; ++k, amplitude *= 0.8) {
        // An even k puts a positive click in channel 0, an odd k a negative one in channel 1. For
        // k = 1 the frame is 6500, so samples[13001] becomes -0.72.
        audio.samples[2 * (2000 + 4500 * k) + k % 2] = k % 2 ? -amplitude : amplitude;
    }
    return audio;
}

// A region as every form of the report gives it.
struct Listed {
    // Taken as the report writes it, with no shift for any form, so the forms must number channels
    // from the same base to compare equal.
    int channel = 0;
    double start = 0.0;  // seconds
    double end = 0.0;
    std::string dbfs;  // one decimal
    bool operator==(const Listed&) const = default;
};

// Brings the JSON peak, a number, to the text that the CSV and the labels carry, so that levels
// can be compared as strings: -42.93 becomes "-42.9".
std::string oneDecimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// An empty field between two separators is kept, but one after a final separator is not: "a,,b"
// gives three fields and "a," gives one. Quotes have no special meaning. The parsers check the
// field count before they index the result.
std::vector<std::string> split(const std::string& line, char separator) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, separator);) fields.push_back(field);
    return fields;
}

// Goes through readBytes, so line ends arrive as they were written. A file that cannot be opened
// gives an empty string, which then fails the CSV header check or the JSON parse.
std::string readText(const std::string& path) {
    const auto bytes = readBytes(path);
    return {bytes.begin(), bytes.end()};
}

// Reads the columns by position, which is why the header is compared in full first. The regions
// keep the order of the rows, since expectSameRegions pairs them by index.
std::vector<Listed> fromCsv(const std::string& text) {
    std::vector<Listed> regions;
    std::stringstream in(text);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line,
              "file,channel,start_seconds,end_seconds,start_sample,end_sample,peak,peak_dbfs");
    while (std::getline(in, line)) {
        const auto f = split(line, ',');
        EXPECT_EQ(f.size(), 8u) << line;
        // EXPECT_EQ records the failure but does not stop, and ASSERT_EQ cannot be used in a
        // function that returns a value. Leaving the loop here keeps f[7] from being read out of
        // range.
        if (f.size() != 8) break;
        regions.push_back({std::stoi(f[1]), std::stod(f[2]), std::stod(f[3]), f[7]});
    }
    return regions;
}

// Besides collecting the regions, checks that the JSON agrees with itself: seconds against
// samples, and the total against the list. Malformed text makes the parse throw, which fails the
// test.
std::vector<Listed> fromJson(const std::string& text) {
    std::vector<Listed> regions;
    const auto json = nlohmann::json::parse(text);
    EXPECT_EQ(json["files"].size(), 1u);
    for (const auto& r : json["files"][0]["regions"]) {
        // Exact equality is meant: the quotient is computed again from the sample number and the
        // rate, so the seconds in the report must read back as that same double. Start sample 2000
        // at 44100 Hz is 2000 / 44100, about 0.04535.
        EXPECT_EQ(r["start_seconds"].get<double>(),
                  r["start_sample"].get<double>() / json["files"][0]["sample_rate"].get<double>());
        regions.push_back({r["channel"].get<int>(), r["start_seconds"].get<double>(),
                           r["end_seconds"].get<double>(),
                           oneDecimal(r["peak_dbfs"].get<double>())});
    }
    // The total covers all files of the run, and equals this one list because the report was
    // checked to hold a single file.
    EXPECT_EQ(json["totals"]["regions"].get<std::size_t>(), regions.size());
    return regions;
}

// "start<TAB>end<TAB>channel N, -42.9 dBFS".
std::vector<Listed> fromLabels(const std::string& text) {
    std::vector<Listed> regions;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const auto f = split(line, '\t');
        EXPECT_EQ(f.size(), 3u) << line;
        if (f.size() != 3) break;
        int channel = 0;
        // Room for the 15 characters that %15s may store and the final zero. The conversion stops
        // at the space before "dBFS". If nothing matches, channel 0 and an empty level remain, so
        // the values compared later are still defined.
        char level[16] = {};
        EXPECT_EQ(std::sscanf(f[2].c_str(), "channel %d, %15s dBFS", &channel, level), 2) << line;
        regions.push_back({channel, std::stod(f[0]), std::stod(f[1]), level});
    }
    return regions;
}

// The same regions, with times to the microsecond that the text forms keep.
void expectSameRegions(const std::vector<Listed>& expected, const std::vector<Listed>& actual) {
    // The sizes must match before the loop may index both lists. A failed assertion returns from
    // this helper, not from the test that called it.
    ASSERT_EQ(expected.size(), actual.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i].channel, actual[i].channel) << i;
        // Rounding to six decimals moves a time by at most half a microsecond, which is this
        // tolerance. One frame at 44100 Hz lasts about 22.7 microseconds, so a region that is off
        // by a single frame still fails.
        EXPECT_NEAR(expected[i].start, actual[i].start, 5e-7) << i;
        EXPECT_NEAR(expected[i].end, actual[i].end, 5e-7) << i;
        EXPECT_EQ(expected[i].dbfs, actual[i].dbfs) << i;
    }
}

// The command line names no form, so the file name alone must select it; parse is the reader that
// matches the form expected for that name.
struct FormCase {
    const char* name;
    const char* file;
    std::vector<Listed> (*parse)(const std::string&);
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const FormCase& c, std::ostream* os) {
    *os << c.name;
}

class ReportForms : public ::testing::TestWithParam<FormCase> {};

// Every form lists the regions the CSV lists, and the summary counts them.
TEST_P(ReportForms, ListTheSameRegions) {
    TempDir dir;
    writeAudio(dir.path("in.wav"), gradedClicks());
    const auto csv = runQuillmere(
        dir, {"-q", "--report", dir.path("r.csv"), dir.path("in.wav"), dir.path("a.wav")});
    ASSERT_EQ(csv.exitCode, 0) << csv.err;
    const std::vector<Listed> expected = fromCsv(readText(dir.path("r.csv")));
    // Twelve clicks went in. A lower bound keeps the test from passing on two empty lists, and
    // makes the plural in the summary certain.
    ASSERT_GE(expected.size(), 8u);

    // Run without -q, because the summary line on standard output is checked too.
    const auto run = runQuillmere(
        dir, {"--report", dir.path(GetParam().file), dir.path("in.wav"), dir.path("b.wav")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    expectSameRegions(expected, GetParam().parse(readText(dir.path(GetParam().file))));
    // The leading "; " pins the whole number: a count of 8 does not match inside "18 repaired
    // regions".
    EXPECT_NE(run.out.find("; " + std::to_string(expected.size()) + " repaired regions;"),
              std::string::npos)
        << run.out;
}

INSTANTIATE_TEST_SUITE_P(Report, ReportForms,
                         ::testing::Values(FormCase{"Csv", "r2.csv", fromCsv},
                                           FormCase{"CsvUpperCase", "R2.CSV", fromCsv},
                                           FormCase{"Json", "r.json", fromJson},
                                           FormCase{"AudacityLabels", "labels.txt", fromLabels}),
                         [](const auto& info) { return std::string(info.param.name); });

class ReportFloor : public ::testing::TestWithParam<double> {};

// Above the floor only, in the report and in the summary's count; a higher floor keeps a
// subset of the repairs.
TEST_P(ReportFloor, KeepsOnlyRegionsAboveIt) {
    const double floor = GetParam();
    TempDir dir;
    writeAudio(dir.path("in.wav"), gradedClicks());
    // Run with no --report-floor, so this report shows the default floor, against which the other
    // run is measured.
    const auto all = runQuillmere(
        dir, {"-q", "--report", dir.path("all.json"), dir.path("in.wav"), dir.path("a.wav")});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    char floorText[16];
    std::snprintf(floorText, sizeof floorText, "%g", floor);
    const auto run = runQuillmere(dir, {"--report-floor", floorText, "--report", dir.path("r.json"),
                                        dir.path("in.wav"), dir.path("b.wav")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto json = nlohmann::json::parse(readText(dir.path("r.json")));
    const auto& regions = json["files"][0]["regions"];
    for (const auto& r : regions) EXPECT_GT(r["peak_dbfs"].get<double>(), floor) << r;
    // The text stops before a plural "s", so that a count of 1 matches as well.
    EXPECT_NE(run.out.find("; " + std::to_string(regions.size()) + " repaired region"),
              std::string::npos)
        << run.out;
    const auto defaults = nlohmann::json::parse(readText(dir.path("all.json")));
    const std::size_t allCount = defaults["files"][0]["regions"].size();
    // At -60 the two lists must be equal in every field, which fixes the default floor. Above it
    // at least one region must drop out, which the falling clicks provide for. Below it the count
    // may stay the same, since there need not be a repair between the two floors.
    if (floor == -60.0) {
        EXPECT_EQ(regions, defaults["files"][0]["regions"]);
    } else if (floor > -60.0) {
        EXPECT_LT(regions.size(), allCount);
    } else {
        EXPECT_GE(regions.size(), allCount);
    }
    // Only the files' own output changes: the audio is the same whatever the floor. (The
    // samples, not the bytes: libsndfile stamps the PEAK chunk of a float WAV with the time.)
    EXPECT_EQ(readAudio(dir.path("a.wav")).samples, readAudio(dir.path("b.wav")).samples);
}

INSTANTIATE_TEST_SUITE_P(Report, ReportFloor, ::testing::Values(-90.0, -60.0, -30.0, -12.5));

struct SettingsCase {
    const char* name;
    std::vector<std::string> args;
    // The expected end of the summary line, without the "; " before it and the newline after it,
    // which the test adds.
    std::string settings;
};

void PrintTo(const SettingsCase& c, std::ostream* os) {
    *os << c.name;
}

class SummarySettings : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SummarySettings, EndTheLineAsOptions) {
    TempDir dir;
    writeAudio(dir.path("in.wav"), testSignal(2, 3000, 44100, kWavDouble));
    // A copy, since the parameter is const and the two file names have to follow the options.
    std::vector<std::string> args = GetParam().args;
    args.insert(args.end(), {dir.path("in.wav"), dir.path("out.wav")});
    const auto run = runQuillmere(dir, args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string ending = "; " + GetParam().settings + "\n";
    // Guards the unsigned subtraction below, which would wrap around if the output were shorter
    // than the ending.
    ASSERT_GE(run.out.size(), ending.size()) << run.out;
    EXPECT_EQ(run.out.substr(run.out.size() - ending.size()), ending) << run.out;
}

// The input lasts 3000 / 44100, about 0.068 s, so the excerpt from 0.01 s for 0.02 s lies inside
// it. The cases also show that defaults are written out, that "0:00.01" becomes plain seconds, and
// that the default threshold depends on the method. 0.12345679 is the short decimal that gives the
// same float as 0.123456789.
INSTANTIATE_TEST_SUITE_P(
    Summary, SummarySettings,
    ::testing::Values(
        SettingsCase{"Defaults",
                     {},
                     "--filter 0.5 --window 0.5 --threshold 0.5 --surface 0.5 --mix 1 "
                     "--precision 64"},
        SettingsCase{"GivenByName",
                     {"--filter", "0.3", "--window=0.62", "--surface", "0", "--precision", "32"},
                     "--filter 0.3 --window 0.62 --threshold 0.5 --surface 0 --mix 1 "
                     "--precision 32"},
        SettingsCase{"RemovedIsMixZero",
                     {"--removed", "--no-align"},
                     "--filter 0.5 --window 0.5 --threshold 0.5 --surface 0.5 --mix 0 "
                     "--precision 64 --no-align"},
        SettingsCase{"Excerpt",
                     {"--start", "0:00.01", "--duration", "0.02"},
                     "--filter 0.5 --window 0.5 --threshold 0.5 --surface 0.5 --mix 1 "
                     "--precision 64 --start 0.01 --duration 0.02"},
        SettingsCase{"InterpolateExcerpt",
                     {"--method", "interpolate", "--start", "0.01"},
                     "--method interpolate --threshold 10 --max-length 5 --start 0.01"},
        SettingsCase{"InterpolateFloor",
                     {"--method", "interpolate", "--report-floor", "-30"},
                     "--method interpolate --threshold 10 --max-length 5 --report-floor -30"},
        // A value that is not a short decimal is written so that it reads back the same.
        SettingsCase{"ShortestExactValue",
                     {"--threshold", "0.123456789", "--report-floor", "-45.5"},
                     "--filter 0.5 --window 0.5 --threshold 0.12345679 --surface 0.5 --mix 1 "
                     "--precision 64 --report-floor -45.5"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillmere::testing
