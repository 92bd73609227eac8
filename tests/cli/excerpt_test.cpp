// End-to-end tests of --start and --duration: an excerpt is, bit for bit, the same span of
// the whole file's render, whatever the settings, and its report counts from its start.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <bit>
#include <nlohmann/json.hpp>

#include "tests/cli/test_support.hpp"

namespace quillmere::testing {
namespace {

// Runs the command-line program on generated audio and compares excerpt renders with renders of
// the whole input. The parameterised test renders one input twice with the same settings, once
// whole and once with the excerpt options, then matches the samples by frame offset. Two further
// tests cover the positions in the JSON report and a start at or beyond the end of the input. Each
// test works in its own TempDir, and a render must have exited with 0 before its output is read.
constexpr int kWavDouble = SF_FORMAT_WAV | SF_FORMAT_DOUBLE;
constexpr int64_t kFrames = 24000;

// One row of the table below. firstFrame and frames are worked out by hand from start, duration
// and sampleRate, and firstFrame + frames must not exceed kFrames, because the comparison indexes
// the whole render up to that sum.
struct ExcerptCase {
    const char* name;
    int channels;
    int sampleRate;
    std::vector<std::string> args;  // settings, the same for the whole render
    std::string start;              // empty: not given
    std::string duration;           // empty: not given
    int64_t firstFrame;             // where the excerpt lies in the whole render
    int64_t frames;                 // how long it is
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// ExcerptCase. A failing case is then shown by its name.
void PrintTo(const ExcerptCase& c, std::ostream* os) {
    *os << c.name;
}

class Excerpt : public ::testing::TestWithParam<ExcerptCase> {};

TEST_P(Excerpt, IsThatSpanOfTheWholeRenderBitForBit) {
    const ExcerptCase& c = GetParam();
    TempDir dir;
    writeAudio(dir.path("in.wav"), testSignal(c.channels, kFrames, c.sampleRate, kWavDouble, 9));
    std::vector<std::string> whole = c.args;
    // Double output keeps the stored samples from being rounded to a coarser format, which could
    // hide small differences between the two renders.
    whole.insert(whole.end(), {"-q", "--subtype", "double", dir.path("in.wav")});
    // Copied before the output path is added, so both runs share settings and input, and each can
    // still end with its own output path.
    std::vector<std::string> excerpt = whole;
    whole.push_back(dir.path("whole.wav"));
    if (!c.start.empty()) excerpt.insert(excerpt.end(), {"--start", c.start});
    if (!c.duration.empty()) excerpt.insert(excerpt.end(), {"--duration", c.duration});
    excerpt.push_back(dir.path("excerpt.wav"));
    const auto wholeRun = runQuillmere(dir, whole);
    ASSERT_EQ(wholeRun.exitCode, 0) << wholeRun.err;
    const auto excerptRun = runQuillmere(dir, excerpt);
    ASSERT_EQ(excerptRun.exitCode, 0) << excerptRun.err;

    const Audio all = readAudio(dir.path("whole.wav"));
    const Audio part = readAudio(dir.path("excerpt.wav"));
    ASSERT_EQ(all.frames(), kFrames);
    ASSERT_EQ(part.channels, c.channels);
    ASSERT_EQ(part.frames(), c.frames);
    for (int64_t i = 0; i < part.frames(); ++i) {
        for (int ch = 0; ch < c.channels; ++ch) {
            // Comparing bit patterns is stricter than comparing doubles: 0.0 and -0.0 count as
            // different, while identical NaNs count as equal.
            ASSERT_EQ(std::bit_cast<uint64_t>(part.at(i, ch)),
                      std::bit_cast<uint64_t>(all.at(c.firstFrame + i, ch)))
                << "excerpt frame " << i << ", channel " << ch;
        }
    }
}

// Each option and its value are separate elements, since the list is passed on as program
// arguments without any splitting.
const std::vector<std::string> kCustom = {"--filter",    "0.3", "--window",  "0.62",
                                          "--threshold", "0.4", "--surface", "0.2",
                                          "--mix",       "0.85"};

// Frame numbers are seconds times the sample rate: 0.1 s at 44100 Hz is frame 4410, and 0.05 s is
// 2205 frames. A duration that runs past the end is cut there: from 22050, one second would reach
// 66150, so only 24000 - 22050 = 1950 frames remain. The names become test names, so they must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Renderer, Excerpt,
    ::testing::Values(
        ExcerptCase{"FromTheFirstFrame", 2, 44100, {}, "0", "0.05", 0, 2205},
        ExcerptCase{"DurationAlone", 2, 44100, {}, "", "0.05", 0, 2205},
        ExcerptCase{"Middle", 2, 44100, {}, "0.1", "0.05", 4410, 2205},
        ExcerptCase{"MinutesAndSeconds", 2, 44100, {}, "0:00.2", "0:00.1", 8820, 4410},
        // 8.82 frames: the nearest frame, inside the dropped delay of the whole stream.
        ExcerptCase{"StartWithinTheDelay", 2, 44100, {}, "0.0002", "0.01", 9, 441},
        ExcerptCase{"StartAloneRunsToTheEnd", 2, 44100, {}, "0.3", "", 13230, kFrames - 13230},
        ExcerptCase{"DurationPastTheEnd", 2, 44100, {}, "0.5", "1", 22050, kFrames - 22050},
        ExcerptCase{"NoAlign", 2, 44100, {"--no-align"}, "0.1", "0.05", 4410, 2205},
        ExcerptCase{"Precision32", 2, 44100, {"--precision", "32"}, "0.1", "0.05", 4410, 2205},
        ExcerptCase{"OddBlockSize", 2, 44100, {"--block", "37"}, "0.1", "0.05", 4410, 2205},
        ExcerptCase{"ThreeChannelsCustom", 3, 44100, kCustom, "0.2", "0.1", 8820, 4410},
        ExcerptCase{"Mono48k", 1, 48000, {}, "0.25", "0.125", 12000, 6000},
        ExcerptCase{
            "Interpolate", 2, 44100, {"--method", "interpolate"}, "0.1", "0.05", 4410, 2205},
        ExcerptCase{"InterpolateThreeChannelsToTheEnd",
                    3,
                    44100,
                    {"--method", "interpolate", "--link"},
                    "0.3",
                    "",
                    13230,
                    kFrames - 13230}),
    [](const auto& info) { return std::string(info.param.name); });

// Silence with a click every 1500 frames, alternately in each channel: short regions apart.
Audio spacedClicks() {
    Audio audio{2, 44100, kWavDouble, std::vector<double>(2 * kFrames, 0.0)};
    for (int64_t at = 700, k = 0; at < kFrames; at += 1500, ++k) {
        // Samples are interleaved, so frame at starts at index 2 * at, and k % 2 picks the
        // channel: frame 700 on channel 0, 2200 on channel 1, 3700 on channel 0 again.
        audio.samples[2 * at + k % 2] = 0.5;
    }
    return audio;
}

TEST(Excerpt, RegionsCountFromTheExcerptsStart) {
    TempDir dir;
    writeAudio(dir.path("in.wav"), spacedClicks());
    const std::string in = dir.path("in.wav");
    ASSERT_EQ(runQuillmere(dir, {"-q", "--report", dir.path("whole.json"), in, dir.path("w.wav")})
                  .exitCode,
              0);
    const auto run = runQuillmere(dir, {"-q", "--start", "0.1", "--duration", "0.2", "--report",
                                        dir.path("part.json"), in, dir.path("p.wav")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto whole = nlohmann::json::parse(readBytes(dir.path("whole.json")));
    const auto part = nlohmann::json::parse(readBytes(dir.path("part.json")));
    EXPECT_EQ(part["files"][0]["frames"], 8820);
    // Every region of the whole render that lies inside the span, shifted by its start.
    constexpr int64_t first = 4410, end = 4410 + 8820;
    std::vector<std::pair<int, int64_t>> expected, actual;
    for (const auto& r : whole["files"][0]["regions"]) {
        // The strict bounds leave out regions that touch an edge of the span, since the excerpt
        // could cut those short. The filter on the excerpt's own regions applies the same bounds
        // shifted by 4410. A region starting at 5200 in the whole render is thus expected at 790.
        if (r["start_sample"] > first && r["end_sample"] < end) {
            expected.emplace_back(r["channel"], r["start_sample"].get<int64_t>() - first);
        }
    }
    for (const auto& r : part["files"][0]["regions"]) {
        if (r["start_sample"] > 0 && r["end_sample"] < end - first) {
            actual.emplace_back(r["channel"], r["start_sample"].get<int64_t>());
        }
    }
    // Without this, two empty lists would compare equal and the test would pass having checked
    // nothing.
    ASSERT_FALSE(expected.empty());
    // Sorting by channel and then start makes the comparison independent of the order in which the
    // report lists regions.
    std::sort(expected.begin(), expected.end());
    std::sort(actual.begin(), actual.end());
    EXPECT_EQ(actual, expected);
}

TEST(Excerpt, StartingAtOrPastTheEndFailsThatFileAndLeavesNoOutput) {
    TempDir dir;
    writeAudio(dir.path("in.wav"), testSignal(2, kFrames, 44100, kWavDouble));
    // 0.54422 * 44100 is about 24000.1, which rounds to 24000, one past the last valid frame
    // 23999.
    for (const char* start : {"0:01", "0.54422"}) {  // 44100 and 24000 frames (the end)
        const auto run =
            runQuillmere(dir, {"--start", start, dir.path("in.wav"), dir.path("out.wav")});
        EXPECT_EQ(run.exitCode, 1) << start;
        EXPECT_NE(run.err.find(dir.path("in.wav") + ": the excerpt starts at "), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("but the input ends at 0.544 s"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        // The exact listing rules out a partial output as well as any leftover temporary file in
        // the directory.
        EXPECT_EQ(dir.list(), std::vector<std::string>{"in.wav"});
    }
}

}  // namespace
}  // namespace quillmere::testing
