// End-to-end tests of --method interpolate through the built binary: every sample outside a
// repaired run is written exactly as read, clicks end close to the clean signal, runs left
// alone are reported, presets carry the method, and options of the other method are refused.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "tests/cli/test_support.hpp"

namespace quillmere::testing {
namespace {

// Doubles in the file hold the samples exactly as the tests compute them, so a WAV in this format
// can be compared with the signal in memory. Files in narrower formats have to be read back first.
constexpr int kWavDouble = SF_FORMAT_WAV | SF_FORMAT_DOUBLE;

// One report row as printed: channel counts from 1, and the run covers the frames from start up to
// but not including end.
struct RegionRow {
    int channel = 0;
    int64_t start = 0;
    int64_t end = 0;
    std::string repair;
};

// The regions of a CSV report: channel, start_sample, end_sample and repair.
std::vector<RegionRow> csvRegions(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    // EXPECT and not ASSERT, because the fatal checks of googletest can only be used in functions
    // that return void. A wrong header fails the test, but parsing goes on.
    EXPECT_EQ(line,
              "file,channel,start_seconds,end_seconds,start_sample,end_sample,peak,peak_dbfs,"
              "repair");
    std::vector<RegionRow> rows;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream fields(line);
        // A plain split at commas that knows no quoting, so the file path in the first column must
        // not contain a comma: it would yield a tenth field and the row would be rejected below.
        for (std::string field; std::getline(fields, field, ',');) f.push_back(field);
        if (f.size() != 9) {
            ADD_FAILURE() << "bad row: " << line;
            continue;
        }
        // Fields 2 and 3, the times in seconds, are skipped: the tests compare exact sample
        // positions. A field that is not a number makes std::stoi or std::stoll throw, which fails
        // the test.
        rows.push_back({std::stoi(f[1]), std::stoll(f[4]), std::stoll(f[5]), f[8]});
    }
    return rows;
}

// Takes a channel counted from 0 and adds 1 to match the report. Rows with another repair text do
// not count, so the samples of a run left alone must match the input like those outside any run.
bool insideInterpolated(const std::vector<RegionRow>& rows, int channel, int64_t frame) {
    for (const auto& r : rows) {
        if (r.channel == channel + 1 && r.repair == "interpolated" && frame >= r.start &&
            frame < r.end) {
            return true;
        }
    }
    return false;
}

// One file format with the extra options to run it with. The extension names both the input and
// the output file.
struct UntouchedCase {
    const char* name;
    int channels;
    int sampleRate;
    int format;
    std::vector<std::string> args;
    const char* extension = ".wav";
};

// googletest finds this by argument-dependent lookup when it prints a parameter. Without it, a
// failure would show the raw bytes of the struct.
void PrintTo(const UntouchedCase& c, std::ostream* os) {
    *os << c.name;
}

class InterpolateUntouched : public ::testing::TestWithParam<UntouchedCase> {};

// Runs the binary with a CSV report, then uses that report to decide which samples were allowed to
// change. All others must match the input.
TEST_P(InterpolateUntouched, EverySampleOutsideARepairedRunIsTheInputsOwn) {
    const UntouchedCase& c = GetParam();
    TempDir dir;
    const Audio input = testSignal(c.channels, 30000, c.sampleRate, c.format, 12);
    const std::string in = dir.path(std::string("in") + c.extension);
    const std::string out = dir.path(std::string("out") + c.extension);
    writeAudio(in, input);
    std::vector<std::string> args = {"--method", "interpolate", "-q", "--report",
                                     dir.path("r.csv")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {in, out});
    const auto run = runQuillmere(dir, args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The reference is the input file read back, not the signal in memory: writing to 16-bit,
    // 24-bit or float rounds the samples, and the program only ever sees the rounded ones.
    const Audio original = readAudio(in);
    const Audio output = readAudio(out);
    // Fatal, because the loop below indexes both files by the frame count of the original.
    ASSERT_EQ(output.frames(), original.frames());
    ASSERT_EQ(output.format, original.format);
    const auto rows = csvRegions(dir.path("r.csv"));
    EXPECT_GE(rows.size(), 6u);  // the signal's clicks
    int64_t untouched = 0;
    for (int64_t i = 0; i < original.frames(); ++i) {
        for (int ch = 0; ch < c.channels; ++ch) {
            if (insideInterpolated(rows, ch, i)) continue;
            // Compares bit patterns, which is stricter than ==: 0.0 and -0.0 are equal as numbers
            // but differ here.
            ASSERT_EQ(std::bit_cast<uint64_t>(output.at(i, ch)),
                      std::bit_cast<uint64_t>(original.at(i, ch)))
                << "frame " << i << ", channel " << ch;
            ++untouched;
        }
    }
    // Keeps the loop from passing by skipping: a report that marked nearly everything as
    // interpolated would leave little to compare. With 30000 frames in 2 channels, more than 54000
    // of the 60000 samples must have been checked.
    EXPECT_GT(untouched, original.frames() * c.channels * 9 / 10);
}

// The lambda turns the case name into the test name, so names must be unique and made of letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Files, InterpolateUntouched,
    ::testing::Values(
        UntouchedCase{"StereoDouble", 2, 44100, kWavDouble, {}},
        UntouchedCase{"StereoFloatLinked", 2, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT, {"--link"}},
        UntouchedCase{"MonoPcm16", 1, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16, {}},
        UntouchedCase{
            "ThreeChannelsPcm24Flac", 3, 96000, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, {}, ".flac"},
        UntouchedCase{"Rate8k", 2, 8000, kWavDouble, {"--order", "6"}},
        UntouchedCase{"OddBlock", 2, 44100, kWavDouble, {"--block", "37"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Tones under a faint hiss (about -100 dBFS, as any recording has at least), and three
// clicks at known places in the left channel. Without any noise the model would predict
// the tones perfectly, and the repair could not tell how far a fill at the very edge of the
// recording may be trusted.
Audio clickedTones(std::vector<double>* clean) {
    // Samples are interleaved: frame i has its left sample at 2 * i and its right one at 2 * i +
    // 1, so 20000 frames take 40000 values.
    Audio audio{2, 44100, kWavDouble, std::vector<double>(2 * 20000, 0.0)};
    uint32_t state = 777;
    // A linear congruential generator that relies on uint32_t wrapping at 2^32. The quotient lies
    // in [0, 1), so the result lies in [-1e-5, 1e-5). Both channels draw from the one state, left
    // before right, and the fixed seed makes the signal the same on every call.
    auto hiss = [&] {
        state = state * 1664525u + 1013904223u;
        return 2e-5 * (state / 4294967296.0 - 0.5);
    };
    for (int64_t i = 0; i < 20000; ++i) {
        const double t = i / 44100.0;
        audio.samples[2 * i] =
            0.3 * std::sin(2 * M_PI * 440 * t) + 0.1 * std::sin(2 * M_PI * 1300 * t) + hiss();
        audio.samples[2 * i + 1] = 0.2 * std::sin(2 * M_PI * 660 * t) + hiss();
    }
    // Copied before the clicks go in, so the clean signal includes the hiss. Callers that don't
    // need it pass null.
    if (clean) *clean = audio.samples;
    // Frames 0 and 19999 are the first and the last, where there is signal on one side of the
    // click only. Frame 7000 has signal on both sides.
    for (int64_t at : {0, 7000, 19999}) audio.samples[2 * at] += 0.6;
    // One more click, 12 samples wide, that decays from 0.5 to about 0.03. It makes four damaged
    // places in all, the number the summary is expected to give.
    for (int i = 0; i < 12; ++i) audio.samples[2 * (12000 + i)] += 0.5 * std::exp(-i / 4.0);
    return audio;
}

// A burst of noise in the right channel from frame 15000, 3.4 ms: longer than a limit of
// 2.5 ms, so it is left alone under that limit.
constexpr int kBurst = 150;

// Adds noise between -0.4 and 0.4 on top of what is there. The audio must be stereo with at least
// 15150 frames. The seed is fixed, so the burst is the same each time.
void addLongBurst(Audio& audio) {
    uint32_t state = 12345;
    for (int i = 0; i < kBurst; ++i) {
        state = state * 1664525u + 1013904223u;
        audio.samples[2 * (15000 + i) + 1] += 0.8 * (state / 4294967296.0 - 0.5);
    }
}

TEST(Interpolate, ClicksEndCloseToTheCleanSignalAndTheSummarySaysSo) {
    TempDir dir;
    std::vector<double> clean;
    writeAudio(dir.path("in.wav"), clickedTones(&clean));
    const auto run =
        runQuillmere(dir, {"--method", "interpolate", dir.path("in.wav"), dir.path("out.wav")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // No threshold or length is given on the command line, so this also pins the defaults that the
    // summary spells out. The four regions are the clicks at 0, 7000, 12000 and 19999.
    EXPECT_NE(run.out.find("; 4 repaired regions; --method interpolate --threshold 10 "
                           "--max-length 5"),
              std::string::npos)
        << run.out;
    const Audio out = readAudio(dir.path("out.wav"));
    double worst = 0.0;
    // Goes through both channels, so damage done to the untouched right channel would count as
    // well.
    for (std::size_t i = 0; i < clean.size(); ++i) {
        worst = std::max(worst, std::fabs(out.samples[i] - clean[i]));
    }
    EXPECT_LT(worst, 0.02);  // clicks of 0.5 and 0.6, at least 28 dB down
}

TEST(Interpolate, ReportsRunsLeftAloneInEveryForm) {
    TempDir dir;
    Audio audio = clickedTones(nullptr);
    addLongBurst(audio);
    writeAudio(dir.path("in.wav"), audio);
    // The same render once per report form. Each pass writes out.wav again, hence -f. The limit of
    // 2.5 ms is about 110 samples at 44100 Hz, shorter than the burst of 150.
    for (const char* report : {"r.csv", "r.json", "r.txt"}) {
        const auto run =
            runQuillmere(dir, {"--method", "interpolate", "--max-length", "2.5", "--report",
                               dir.path(report), dir.path("in.wav"), dir.path("out.wav"), "-f"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find("; 1 run left alone"), std::string::npos) << run.out;
    }
    const auto rows = csvRegions(dir.path("r.csv"));
    int leftAlone = 0;
    for (const auto& r : rows) {
        if (r.repair == "left alone: too long") {
            ++leftAlone;
            EXPECT_EQ(r.channel, 2);
            // The detected run may be wider than the burst but must cover all of it, from 15000 up
            // to 15150.
            EXPECT_LE(r.start, 15000);
            EXPECT_GE(r.end, 15000 + kBurst);
        }
    }
    EXPECT_EQ(leftAlone, 1);
    std::ifstream json(dir.path("r.json"));
    const auto report = nlohmann::json::parse(json);
    int jsonLeftAlone = 0;
    for (const auto& region : report["files"][0]["regions"]) {
        // The comparison adds 1 for a match and 0 otherwise.
        jsonLeftAlone += region["repair"] == "left alone: too long";
    }
    EXPECT_EQ(jsonLeftAlone, 1);
    std::ifstream labels(dir.path("r.txt"));
    const std::string text((std::istreambuf_iterator<char>(labels)), {});
    EXPECT_NE(text.find("channel 2, "), std::string::npos);
    EXPECT_NE(text.find("dBFS, left alone: too long\n"), std::string::npos);
    // The burst is written as it came.
    const Audio out = readAudio(dir.path("out.wav"));
    // The signal in memory can serve as the reference here because the file stores doubles.
    for (int i = 0; i < kBurst; ++i) {
        ASSERT_EQ(out.samples[2 * (15000 + i) + 1], audio.samples[2 * (15000 + i) + 1]);
    }
}

// Half a second of loud noise at the highest order and a low threshold: much of every
// frame stands out, and the runs past the second's work budget are written as they came and
// reported with that reason.
TEST(Interpolate, RunsPastTheWorkBudgetAreReportedAsLeftAlone) {
    TempDir dir;
    Audio audio{1, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_24, std::vector<double>(22050)};
    uint32_t state = 777;
    // Noise between -0.25 and 0.25, with no tone under it that a model could predict.
    for (double& x : audio.samples) {
        state = state * 1664525u + 1013904223u;
        x = 0.5 * (state / 4294967296.0 - 0.5);
    }
    writeAudio(dir.path("in.wav"), audio);
    const auto run =
        runQuillmere(dir, {"--method", "interpolate", "--order", "200", "--threshold", "3",
                           "--report", dir.path("r.csv"), dir.path("in.wav"), dir.path("out.wav")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The file has 24 bits, so the output is compared with the input as read back, not with the
    // generated doubles.
    const Audio in = readAudio(dir.path("in.wav")), out = readAudio(dir.path("out.wav"));
    int over = 0;
    for (const auto& r : csvRegions(dir.path("r.csv"))) {
        // Other rows are passed over: they may have been repaired, or left alone for another
        // reason.
        if (r.repair != "left alone: over the work budget") continue;
        ++over;
        for (int64_t i = r.start; i < r.end; ++i) ASSERT_EQ(out.samples[i], in.samples[i]) << i;
    }
    // Without this the test would pass when no run hit the budget, since the loop would then
    // compare nothing.
    EXPECT_GT(over, 0);
    // Leaves out the number and the word before it, which is "run" or "runs" depending on how many
    // there are.
    EXPECT_NE(run.out.find(" left alone"), std::string::npos) << run.out;
}

// Tones with three clicks of graded heights in the left channel (about -6, -26 and -46
// dBFS) and, in the right, a burst of noise longer than --max-length 2.5, which is left
// alone.
Audio gradedClicksAndABurst() {
    // clickedTones is called for its clean copy only. Its own clicks are dropped when the samples
    // are replaced below, and the hiss stays.
    std::vector<double> clean;
    Audio audio = clickedTones(&clean);
    audio.samples = clean;  // the tones alone
    const std::pair<int64_t, double> clicks[] = {{4000, 0.5}, {9000, 0.05}, {14000, 0.005}};
    for (const auto& [at, height] : clicks) audio.samples[2 * at] += height;
    addLongBurst(audio);
    return audio;
}

// What a report lists: the repair of each region, and the peaks of the interpolated ones
// where the form gives them at full precision (JSON).
struct Listing {
    // One entry per region in the order of the report, holding the repair text exactly as written.
    std::vector<std::string> repairs;
    std::vector<double> interpolatedPeaks;
    int count(const std::string& repair) const {
        return static_cast<int>(std::count(repairs.begin(), repairs.end(), repair));
    }
};

// Chooses the parser by the file's extension, and takes any other extension as the text labels.
// Only JSON fills interpolatedPeaks, so the list stays empty for the other forms.
Listing listed(const std::string& path) {
    Listing listing;
    if (path.ends_with(".csv")) {
        for (const auto& row : csvRegions(path)) listing.repairs.push_back(row.repair);
    } else if (path.ends_with(".json")) {
        const auto json = nlohmann::json::parse(readText(path));
        for (const auto& region : json["files"][0]["regions"]) {
            listing.repairs.push_back(region["repair"].get<std::string>());
            if (listing.repairs.back() == "interpolated") {
                listing.interpolatedPeaks.push_back(region["peak"].get<double>());
            }
        }
        // Checks the report against itself: the total it states must equal the number of regions
        // it lists.
        EXPECT_EQ(json["totals"]["regions"].get<std::size_t>(), listing.repairs.size());
    } else {
        std::stringstream lines(readText(path));
        for (std::string line; std::getline(lines, line);) {
            // Each line is one region whose repair text follows "dBFS, ", which is 6 characters
            // long. A line ending in "dBFS, left alone: too long" yields "left alone: too long".
            listing.repairs.push_back(line.substr(line.find("dBFS, ") + 6));
        }
    }
    return listing;
}

// interpolatedListed is the number of repaired runs, out of three, that should remain in the
// report at this floor.
struct FloorCase {
    const char* name;
    // The floor in dB: beside the peak of the repaired run `nearRun` (0 the faintest) when
    // that is set, else as it stands; empty: no --report-floor.
    std::optional<double> floorDb;
    std::optional<int> nearRun;
    int interpolatedListed;
};

void PrintTo(const FloorCase& c, std::ostream* os) {
    *os << c.name;
}

class InterpolateReportFloor : public ::testing::TestWithParam<FloorCase> {};

// A repaired run is a region when its peak change exceeds the floor, in every report form and
// in the summary's count; a run left alone is listed whatever the floor.
TEST_P(InterpolateReportFloor, ListsRepairsAboveItAndEveryRunLeftAlone) {
    const FloorCase& c = GetParam();
    TempDir dir;
    writeAudio(dir.path("in.wav"), gradedClicksAndABurst());
    // A first render with a floor of -200 dB, far below any of the clicks, lists all the repairs.
    // Its JSON gives the peaks from which the floors under test are computed, so the cases don't
    // depend on guessed values.
    const auto all = runQuillmere(
        dir, {"-q", "--method", "interpolate", "--max-length", "2.5", "--report-floor", "-200",
              "--report", dir.path("all.json"), dir.path("in.wav"), dir.path("all.wav")});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    std::vector<double> peaks = listed(dir.path("all.json")).interpolatedPeaks;
    // Fatal, because nearRun indexes this list with values up to 2. Sorting then puts the faintest
    // repair at 0 and the loudest at 2.
    ASSERT_EQ(peaks.size(), 3u) << "the three clicks";
    std::sort(peaks.begin(), peaks.end());

    std::vector<std::string> floorArgs;
    double level = 0.001;  // the default, -60 dBFS
    if (c.floorDb) {
        // Puts the floor a hair beside a measured peak. For a peak of 0.005, about -46.02 dB, an
        // offset of 0.001 dB gives a level about 0.01 percent higher, enough to drop that run and
        // no other.
        const double db =
            c.nearRun ? 20.0 * std::log10(peaks[*c.nearRun]) + *c.floorDb : *c.floorDb;
        char text[32];
        // 17 significant digits carry a double through text unchanged, so the program parses the
        // same floor from which level is computed below. Fewer digits could move it across the
        // peak.
        std::snprintf(text, sizeof text, "%.17g", db);
        floorArgs = {"--report-floor", text};
        level = std::pow(10.0, db / 20.0);
    }
    std::vector<double> expectedPeaks;
    for (const double peak : peaks) {
        // Strictly greater: a peak equal to the floor is not listed. At 0 dB the level is 1.0,
        // which none of the three repairs reaches.
        if (peak > level) expectedPeaks.push_back(peak);
    }
    // Checks the test's own setup: the count written in the case must agree with the measured
    // peaks before any report is judged by it.
    ASSERT_EQ(expectedPeaks.size(), static_cast<std::size_t>(c.interpolatedListed));

    for (const char* report : {"r.csv", "r.json", "r.txt"}) {
        SCOPED_TRACE(report);
        std::vector<std::string> args = {"--method", "interpolate", "--max-length",
                                         "2.5",      "--report",    dir.path(report)};
        args.insert(args.end(), floorArgs.begin(), floorArgs.end());
        args.insert(args.end(), {dir.path("in.wav"), dir.path("out.wav"), "-f"});
        const auto run = runQuillmere(dir, args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const Listing listing = listed(dir.path(report));
        EXPECT_EQ(listing.count("interpolated"), c.interpolatedListed);
        EXPECT_EQ(listing.count("left alone: too long"), 1);
        // The one more is the burst. Together with the two counts above, this rules out regions
        // with any other repair text.
        EXPECT_EQ(listing.repairs.size(), static_cast<std::size_t>(c.interpolatedListed) + 1);
        // The summary uses the singular for one region only: "1 repaired region", but "0 repaired
        // regions".
        const std::string count = std::to_string(c.interpolatedListed) + " repaired region" +
                                  (c.interpolatedListed == 1 ? "" : "s");
        EXPECT_NE(run.out.find("; " + count + "; 1 run left alone; "), std::string::npos)
            << run.out;
        if (std::string(report).ends_with(".json")) {
            std::vector<double> got = listing.interpolatedPeaks;
            std::sort(got.begin(), got.end());
            // Exact equality on doubles is intended: the floor selects regions but must not change
            // their peaks. Both lists are in ascending order, so the order in the report doesn't
            // matter.
            EXPECT_EQ(got, expectedPeaks);
        }
    }
    // The floor shapes the report, never the audio.
    EXPECT_EQ(readAudio(dir.path("out.wav")).samples, readAudio(dir.path("all.wav")).samples);
}

// Each pair of cases brackets one peak from both sides. Around the faintest the count goes from 3
// to 2, around the loudest from 1 to 0, which fixes both the comparison and the scale of the
// floor.
INSTANTIATE_TEST_SUITE_P(Floors, InterpolateReportFloor,
                         ::testing::Values(FloorCase{"Default", std::nullopt, std::nullopt, 3},
                                           FloorCase{"JustBelowTheFaintestRepair", -0.001, 0, 3},
                                           FloorCase{"JustAboveTheFaintestRepair", 0.001, 0, 2},
                                           FloorCase{"JustBelowTheLoudestRepair", -0.001, 2, 1},
                                           FloorCase{"JustAboveTheLoudestRepair", 0.001, 2, 0},
                                           FloorCase{"FullScale", 0.0, std::nullopt, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Interpolate, PresetsCarryTheMethodAndPluginPresetsStayAsTheyWere) {
    TempDir dir;
    // Saves the preset without naming any audio file, so this must succeed with no input or
    // output.
    const auto save =
        runQuillmere(dir, {"--method", "interpolate", "--threshold", "8", "--max-length", "1.5",
                           "--order", "30", "--link", "--save-preset", dir.path("i.fxp")});
    ASSERT_EQ(save.exitCode, 0) << save.err;
    // The preset of this method is 28 bytes longer than the 80 bytes of a plugin preset, which is
    // checked at the end of the test.
    EXPECT_EQ(readBytes(dir.path("i.fxp")).size(), 80u + 28u);
    const auto show = runQuillmere(dir, {"--show-preset", dir.path("i.fxp")});
    ASSERT_EQ(show.exitCode, 0) << show.err;
    EXPECT_NE(show.out.find("  method: --method interpolate --threshold 8 --max-length 1.5 "
                            "--order 30 --link\n"),
              std::string::npos)
        << show.out;

    // Rendering with the preset is rendering with the options.
    writeAudio(dir.path("in.wav"), clickedTones(nullptr));
    // a.wav is rendered from the preset and b.wav from the same settings typed out. Equal samples
    // show that each setting survived saving and loading, as far as it affects the sound.
    ASSERT_EQ(runQuillmere(
                  dir, {"-q", "--preset", dir.path("i.fxp"), dir.path("in.wav"), dir.path("a.wav")})
                  .exitCode,
              0);
    ASSERT_EQ(
        runQuillmere(dir, {"-q", "--method", "interpolate", "--threshold", "8", "--max-length",
                           "1.5", "--order", "30", "--link", dir.path("in.wav"), dir.path("b.wav")})
            .exitCode,
        0);
    EXPECT_EQ(readAudio(dir.path("a.wav")).samples, readAudio(dir.path("b.wav")).samples);
    // The options still override the preset's method.
    const auto plugin = runQuillmere(dir, {"--preset", dir.path("i.fxp"), "--method", "plugin",
                                           "--save-preset", dir.path("p.fxp")});
    ASSERT_EQ(plugin.exitCode, 0) << plugin.err;
    EXPECT_EQ(readBytes(dir.path("p.fxp")).size(), 80u);
}

// message is a part of the error text, so a case need not repeat the full wording.
struct Refused {
    const char* name;
    std::vector<std::string> args;
    const char* message;
};

void PrintTo(const Refused& c, std::ostream* os) {
    *os << c.name;
}

class InterpolateRefuses : public ::testing::TestWithParam<Refused> {};

// The input is valid, so the options alone must cause the refusal, with exit code 2 and the reason
// on the error stream.
TEST_P(InterpolateRefuses, OptionsOfTheOtherMethodWithAClearMessage) {
    TempDir dir;
    writeAudio(dir.path("in.wav"), clickedTones(nullptr));
    std::vector<std::string> args = GetParam().args;
    args.insert(args.end(), {dir.path("in.wav"), dir.path("out.wav")});
    const auto run = runQuillmere(dir, args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
    // Counts the files instead of looking for a name. in.wav is always one of them, and an out.wav
    // on top of either accepted count would make 2 or 4, which fails.
    EXPECT_TRUE(dir.list().size() == 3 || dir.list().size() == 1) << "no output written";
}

// The cases named WithPlugin pass no --method and so also show that plugin is the default. The
// range of --threshold depends on the method: 8 is refused here against 0 ... 1, while the preset
// test uses it with interpolate, where the range is 1 ... 1000.
INSTANTIATE_TEST_SUITE_P(
    Options, InterpolateRefuses,
    ::testing::Values(
        Refused{"UnknownMethod", {"--method", "cubic"}, "--method: unknown method 'cubic'"},
        Refused{"LengthWithPlugin", {"--max-length", "2"}, "--max-length: only with --method"},
        Refused{"LinkWithPlugin", {"--link"}, "--link: only with --method interpolate"},
        Refused{"HighThresholdWithPlugin", {"--threshold", "8"}, "out of range 0 ... 1"},
        Refused{"LowThreshold",
                {"--method", "interpolate", "--threshold", "0.5"},
                "out of range 1 ... 1000"},
        Refused{"Precision32", {"--method", "interpolate", "--precision", "32"}, "64 bits only"},
        Refused{"PluginParameter",
                {"--method", "interpolate", "--filter", "0.3"},
                "--filter: only with --method plugin"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillmere::testing
