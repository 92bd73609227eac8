// End-to-end tests of the quillmere binary on small generated files: alignment, bit-exact
// agreement with the engine, channel pairing, formats, presets, batches, summary and report.
// (What it leaves of an output it is interrupted writing is the audio layer's promise, checked
// in tests/audio/interrupted_output_test.cpp.)
#include <gtest/gtest.h>
#include <sndfile.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "engine/processing_engine.hpp"
#include "render/preset.hpp"
#include "tests/cli/test_support.hpp"

namespace quillmere::testing {
namespace {

// Writes small audio files into a temporary folder of each test's own, runs the quillmere binary
// on them and reads back the output files, the report and both streams. Expected samples come from
// referenceRender() and are compared bit for bit, or within the rounding of the output format.
// Several groups are driven by tables: a struct describes the case, a TEST_P runs it and the
// instantiation turns its name into the test's suffix. Runs that are only about samples pass -q,
// and the summary line has tests of its own.
constexpr int kWavDouble = SF_FORMAT_WAV | SF_FORMAT_DOUBLE;
constexpr int kWavFloat = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
// Used for the --no-align run, where a click put in at 1000 must come out at 1049.
constexpr int kDefaultDelay = 49;  // at 44100 Hz with the default window

// Goes by magnitude, whatever the sign. The strict comparison keeps the first of several equal
// peaks, and a silent channel gives 0.
int64_t indexOfPeak(const Audio& audio, int channel) {
    int64_t best = 0;
    for (int64_t i = 0; i < audio.frames(); ++i) {
        if (std::fabs(audio.at(i, channel)) > std::fabs(audio.at(best, channel))) best = i;
    }
    return best;
}

// Bit-for-bit comparison, reporting the first differing sample.
void expectSameSamples(const std::vector<double>& expected, const std::vector<double>& actual) {
    // Keeps the index into `actual` in range. An ASSERT leaves only this helper, so the calling
    // test goes on after a mismatch.
    ASSERT_EQ(expected.size(), actual.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Comparing the bits tells 0.0 from -0.0 and lets a NaN match an identical NaN; == would
        // do the opposite in both cases.
        ASSERT_EQ(std::bit_cast<uint64_t>(expected[i]), std::bit_cast<uint64_t>(actual[i]))
            << "sample " << i << ": expected " << expected[i] << ", got " << actual[i];
    }
}

Audio silenceWithClick(int64_t frames, int64_t at, double amplitude, int format) {
    Audio audio{2, 44100, format, std::vector<double>(2 * frames, 0.0)};
    // The samples are interleaved, so 2 * at is the left channel of frame `at`; the right channel
    // stays silent.
    audio.samples[2 * at] = amplitude;
    return audio;
}

// A quiet 2 kHz tone, above the repair filter's corner, in every channel, and one click in
// `clickChannel`. Where the repair engages, the removed component is mostly the tone, so
// the coupled channel of the pair shows a region too.
Audio toneWithClick(int channels, int64_t frames, int clickChannel, int64_t at) {
    Audio audio{channels, 44100, SF_FORMAT_WAV | SF_FORMAT_DOUBLE,
                std::vector<double>(channels * frames)};
    for (int64_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            // Faded in, so the detector does not fire while the envelope builds up.
            const double fade = std::fmin(1.0, static_cast<double>(i) / 8000.0);
            // The fade is 0.5 at frame 4000 and complete at 8000. The callers put their click at
            // 10000 or later, where the tone has reached its full 0.05.
            audio.samples[i * channels + c] =
                0.05 * fade * std::sin(2.0 * M_PI * 2000.0 * static_cast<double>(i) / 44100.0);
        }
    }
    // Replaces the tone's sample and does not add to it, so the click is exactly 1.0.
    // `clickChannel` counts from 0.
    audio.samples[at * channels + clickChannel] = 1.0;
    return audio;
}

// ---- Alignment -----------------------------------------------------------------------

TEST(Alignment, ClickIsRepairedAtItsOwnIndexAndLengthIsKept) {
    TempDir dir;
    const int64_t at = 1000;
    writeAudio(dir.path("in.wav"), silenceWithClick(4000, at, 1.0, kWavDouble));
    const auto run =
        runQuillmere(dir, {"-q", "--surface", "0", dir.path("in.wav"), dir.path("out.wav")});
    // Stops here on a failed run, since the output read next might not exist, and shows what the
    // program wrote to stderr.
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Audio out = readAudio(dir.path("out.wav"));
    // Cutting the engine's delay of 49 frames off the front would leave 3951, so as many have to
    // be drawn from the engine after the input ends.
    EXPECT_EQ(out.frames(), 4000);
    EXPECT_EQ(indexOfPeak(out, 0), at);
    // The fade is 0.4 when the click reaches the output: 0.6 of it remains.
    EXPECT_NEAR(out.at(at, 0), 0.6, 0.01);
}

// The output is as long as the input although its sound comes 49 frames late, so the last 49 input
// frames do not appear in it.
TEST(Alignment, NoAlignKeepsTheDelayAndTheLength) {
    TempDir dir;
    const int64_t at = 1000;
    writeAudio(dir.path("in.wav"), silenceWithClick(4000, at, 1.0, kWavDouble));
    const auto run = runQuillmere(
        dir, {"-q", "--no-align", "--surface", "0", dir.path("in.wav"), dir.path("out.wav")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Audio out = readAudio(dir.path("out.wav"));
    EXPECT_EQ(out.frames(), 4000);
    EXPECT_EQ(indexOfPeak(out, 0), at + kDefaultDelay);
}

// The click sits at 2995 and leaves the engine at 2995 + 49 = 3044, past the last input frame,
// 2999. It is found only if the renderer keeps running the engine once the input is used up.
TEST(Alignment, ClickNearTheEndIsFlushedOut) {
    TempDir dir;
    const int64_t frames = 3000;
    writeAudio(dir.path("in.wav"), silenceWithClick(frames, frames - 5, 1.0, kWavDouble));
    const auto run =
        runQuillmere(dir, {"-q", "--surface", "0", dir.path("in.wav"), dir.path("out.wav")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Audio out = readAudio(dir.path("out.wav"));
    ASSERT_EQ(out.frames(), frames);
    EXPECT_EQ(indexOfPeak(out, 0), frames - 5);
    EXPECT_NEAR(out.at(frames - 5, 0), 0.6, 0.01);
}

// ---- Bit-exactness and channel pairing ------------------------------------------------

struct ExactCase {
    const char* name;
    int channels;
    // 32 or 64: passed to the binary as --precision and to referenceRender() alike.
    int precision;
    // When false, --no-align joins the arguments and the reference keeps the delay too.
    bool align;
    // Has to describe the same settings as `params`: these go to the binary, those to
    // referenceRender(). If the two disagree, the test fails however well the program works.
    std::vector<std::string> args;
    ParameterSet params;
};

void PrintTo(const ExactCase& c, std::ostream* os) {
    *os << c.name;
}

class BitExact : public ::testing::TestWithParam<ExactCase> {};

// Exact equality can be asked for because input and output are both stored as 64-bit floats, so
// neither file rounds a sample. The reference is computed within the test process.
TEST_P(BitExact, OutputEqualsFreshEnginesShiftedByTheDelay) {
    const ExactCase& c = GetParam();
    TempDir dir;
    const Audio input = testSignal(c.channels, 6000, 44100, kWavDouble);
    writeAudio(dir.path("in.wav"), input);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-q", "--precision", std::to_string(c.precision), "--subtype",
                             "double", dir.path("in.wav"), dir.path("out.wav")});
    // The case's own arguments leave --no-align out, so that `align` alone decides for both sides.
    if (!c.align) args.insert(args.begin(), "--no-align");
    const auto run = runQuillmere(dir, args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Audio out = readAudio(dir.path("out.wav"));
    EXPECT_EQ(out.channels, c.channels);
    expectSameSamples(referenceRender(input, c.params, c.precision, c.align), out.samples);
}

// Matches kCustomArgs value by value in the order filter, window, threshold, surface, mix. The
// text on the command line has to convert to the very floats written here, or the bit-exact tests
// fail.
const ParameterSet kCustom = {0.3f, 0.62f, 0.4f, 0.2f, 0.85f};
// Holds options only and no paths, so a test can add files or --save-preset to it.
const std::vector<std::string> kCustomArgs = {"--filter",    "0.3", "--window",  "0.62",
                                              "--threshold", "0.4", "--surface", "0.2",
                                              "--mix",       "0.85"};

// The cases with --block give referenceRender() no block size, so they show that the size leaves
// the output unchanged. StereoRemoved expects --removed to equal the defaults with a mix of 0.
// ThreeChannels leaves one channel without a partner after the first pair.
INSTANTIATE_TEST_SUITE_P(
    Renderer, BitExact,
    ::testing::Values(
        ExactCase{"StereoDefaults", 2, 64, true, {}, kParamDefaults},
        ExactCase{"StereoCustom", 2, 64, true, kCustomArgs, kCustom},
        ExactCase{"StereoOddBlockSize", 2, 64, true, {"--block", "37"}, kParamDefaults},
        ExactCase{"StereoRemoved", 2, 64, true, {"--removed"}, {0.5f, 0.5f, 0.5f, 0.5f, 0.0f}},
        ExactCase{"StereoNoAlign", 2, 64, false, {}, kParamDefaults},
        ExactCase{"Stereo32Bit", 2, 32, true, {}, kParamDefaults},
        ExactCase{"Mono", 1, 64, true, {}, kParamDefaults},
        ExactCase{"ThreeChannels", 3, 64, true, kCustomArgs, kCustom},
        ExactCase{"FourChannels", 4, 64, true, {}, kParamDefaults},
        ExactCase{"FourChannels32Bit", 4, 32, true, {"--block", "100"}, kParamDefaults}),
    [](const auto& info) { return std::string(info.param.name); });

// Renders one signal twice, as a mono file and as a stereo file with the same samples in both
// channels. The mono result must equal the stereo result's left channel exactly.
TEST(Pairing, MonoIsRenderedAsAnIdenticalPairAndWrittenMono) {
    TempDir dir;
    Audio mono = testSignal(1, 5000, 44100, kWavDouble);
    Audio stereo{2, 44100, kWavDouble, {}};
    // Appends each sample twice in a row, which in interleaved order means left and right are
    // alike.
    for (double s : mono.samples) stereo.samples.insert(stereo.samples.end(), {s, s});
    writeAudio(dir.path("mono.wav"), mono);
    writeAudio(dir.path("stereo.wav"), stereo);
    ASSERT_EQ(runQuillmere(dir, {"-q", dir.path("mono.wav"), dir.path("m.wav")}).exitCode, 0);
    ASSERT_EQ(runQuillmere(dir, {"-q", dir.path("stereo.wav"), dir.path("s.wav")}).exitCode, 0);
    const Audio m = readAudio(dir.path("m.wav"));
    const Audio s = readAudio(dir.path("s.wav"));
    ASSERT_EQ(m.channels, 1);
    ASSERT_EQ(m.frames(), s.frames());
    for (int64_t i = 0; i < m.frames(); ++i) ASSERT_EQ(m.at(i, 0), s.at(i, 0)) << i;
}

TEST(Pairing, ClickInChannelThreeRepairsChannelFourOnly) {
    TempDir dir;
    // Channel index 2, counted from 0, is channel 3 in the report, which counts from 1.
    writeAudio(dir.path("in.wav"), toneWithClick(4, 12000, 2, 10000));
    ASSERT_EQ(runQuillmere(dir, {"-q", "--report", dir.path("r.csv"), dir.path("in.wav"),
                                 dir.path("out.wav")})
                  .exitCode,
              0);
    std::ifstream report(dir.path("r.csv"));
    std::string line;
    // Takes the header line off, as its second field would make std::stoi throw.
    std::getline(report, line);
    // A set, so several regions in one channel count once; an empty report still fails the
    // comparison below.
    std::set<int> channels;
    while (std::getline(report, line)) {
        std::stringstream fields(line);
        std::string file, channel;
        // The file column is read only to get past it. Splitting at commas relies on the path
        // having none.
        std::getline(fields, file, ',');
        std::getline(fields, channel, ',');
        channels.insert(std::stoi(channel));
    }
    // Channel 4 is raised through the coupling of its pair; channels 1 and 2 stay untouched.
    EXPECT_EQ(channels, (std::set<int>{3, 4}));
}

// ---- Formats and subtypes --------------------------------------------------------------

struct FormatCase {
    const char* name;
    const char* formatArg;
    const char* subtypeArg;
    // Includes the dot, and names both the input and the output file.
    const char* extension;
    // Container and subtype in libsndfile's bits: the input is written with it and the output must
    // read back as the same.
    int expectedFormat;
    double tolerance;  // largest |written - engine output| allowed; negative: lossy, unchecked
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

class Formats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(Formats, WritesTheFormatAndReadsItBack) {
    const FormatCase& c = GetParam();
    TempDir dir;
    const Audio input = testSignal(2, 8000, 44100, c.expectedFormat);
    // The input is the file itself in this format, so reading it covers the format too.
    const std::string in = dir.path(std::string("in") + c.extension);
    writeAudio(in, input);
    // Storing may already have rounded the samples. The reference has to start from what the
    // binary will read, not from the generated signal, or that rounding would count against the
    // output.
    const Audio stored = readAudio(in);
    ASSERT_EQ(stored.format, c.expectedFormat);
    const std::string out = dir.path(std::string("out") + c.extension);
    const auto run =
        runQuillmere(dir, {"-q", "--format", c.formatArg, "--subtype", c.subtypeArg, in, out});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Audio written = readAudio(out);
    EXPECT_EQ(written.format, c.expectedFormat);
    EXPECT_EQ(written.channels, 2);
    EXPECT_EQ(written.sampleRate, 44100);
    ASSERT_EQ(written.frames(), stored.frames());
    // Placed after the frame count check, so a lossy output must also keep its length; of its
    // samples, only that they are finite is asked.
    if (c.tolerance < 0) {
        for (double s : written.samples) ASSERT_TRUE(std::isfinite(s));
        return;
    }
    const auto expected = referenceRender(stored, kParamDefaults);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_NEAR(written.samples[i], expected[i], c.tolerance) << "sample " << i;
    }
}

// The integer tolerances allow half a quantisation step, the most that rounding to nearest can
// miss by: 0.5 / 32768 for 16 bits and 0.5 / 8388608 for 24. For 32 bits, 1e-9 lies above the half
// step of about 2.3e-10. For float, 6e-8 lies just above 2^-24, about 5.96e-8, the largest
// rounding error of values below 2. Doubles must match exactly.
INSTANTIATE_TEST_SUITE_P(
    Renderer, Formats,
    ::testing::Values(
        FormatCase{"WavPcm16", "wav", "pcm16", ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                   0.5 / 32768},
        FormatCase{"WavPcm24", "wav", "pcm24", ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24,
                   0.5 / 8388608},
        FormatCase{"WavPcm32", "wav", "pcm32", ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 1e-9},
        FormatCase{"WavFloat", "wav", "float", ".wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 6e-8},
        FormatCase{"WavDouble", "wav", "double", ".wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 0.0},
        FormatCase{"AiffPcm16", "aiff", "pcm16", ".aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16,
                   0.5 / 32768},
        FormatCase{"AiffPcm24", "aiff", "pcm24", ".aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24,
                   0.5 / 8388608},
        FormatCase{"AiffPcm32", "aiff", "pcm32", ".aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_32, 1e-9},
        FormatCase{"AiffFloat", "aiff", "float", ".aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 6e-8},
        FormatCase{"AiffDouble", "aiff", "double", ".aiff", SF_FORMAT_AIFF | SF_FORMAT_DOUBLE, 0.0},
        FormatCase{"FlacPcm16", "flac", "pcm16", ".flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
                   0.5 / 32768},
        FormatCase{"FlacPcm24", "flac", "pcm24", ".flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24,
                   0.5 / 8388608},
        FormatCase{"OggVorbis", "ogg", "vorbis", ".ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, -1.0}),
    [](const auto& info) { return std::string(info.param.name); });

// Gives neither --format nor --subtype. same.wav takes container and subtype from the input, while
// other.flac takes its container from the extension and still keeps the input's 24 bits.
TEST(Formats, DefaultsToTheInputFormatOrTheOutputExtension) {
    TempDir dir;
    const int pcm24 = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    writeAudio(dir.path("in.wav"), testSignal(2, 3000, 48000, pcm24));
    ASSERT_EQ(runQuillmere(dir, {"-q", dir.path("in.wav"), dir.path("same.wav")}).exitCode, 0);
    ASSERT_EQ(runQuillmere(dir, {"-q", dir.path("in.wav"), dir.path("other.flac")}).exitCode, 0);
    EXPECT_EQ(readAudio(dir.path("same.wav")).format, pcm24);
    EXPECT_EQ(readAudio(dir.path("same.wav")).sampleRate, 48000);
    EXPECT_EQ(readAudio(dir.path("other.flac")).format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
}

// ---- Clipping ----------------------------------------------------------------------------

Audio loudSquare() {
    Audio audio{2, 44100, kWavDouble, std::vector<double>(2 * 6000)};
    for (int64_t i = 0; i < 6000; ++i) {
        // The integer division changes the sign every 200 frames: frames 0 to 199 are at 0.99, 200
        // to 399 at -0.99. One period is 400 frames, about 110 Hz.
        const double v = (i / 200) % 2 ? -0.99 : 0.99;
        audio.samples[2 * i] = v;  // the right channel stays silent, so the envelope stays low
    }
    return audio;
}

TEST(Clipping, PcmOutputClipsAndSaysHowManySamples) {
    TempDir dir;
    writeAudio(dir.path("in.wav"), loudSquare());
    // Threshold 0 repairs everything; the resonant low-pass overshoots full scale.
    const auto pcm = runQuillmere(
        dir, {"--threshold", "0", "--subtype", "pcm16", dir.path("in.wav"), dir.path("pcm.wav")});
    ASSERT_EQ(pcm.exitCode, 0) << pcm.err;
    // The run leaves out -q because the clipping notice is part of the summary on stdout.
    EXPECT_NE(pcm.out.find("samples clipped"), std::string::npos) << pcm.out;
    const Audio clipped = readAudio(dir.path("pcm.wav"));
    // The largest 16-bit value, 32767, read back as a fraction of 32768. A sample that had wrapped
    // round would have come out negative instead.
    EXPECT_DOUBLE_EQ(*std::max_element(clipped.samples.begin(), clipped.samples.end()),
                     32767.0 / 32768.0);

    const auto flt = runQuillmere(
        dir, {"--threshold", "0", "--subtype", "float", dir.path("in.wav"), dir.path("float.wav")});
    ASSERT_EQ(flt.exitCode, 0) << flt.err;
    EXPECT_EQ(flt.out.find("clipped"), std::string::npos) << flt.out;
    const Audio free = readAudio(dir.path("float.wav"));
    // Shows that the engine's output really goes beyond 1.0 with these settings, so the limit seen
    // in the PCM file comes from clipping and not from a quieter signal.
    EXPECT_GT(*std::max_element(free.samples.begin(), free.samples.end()), 1.0);
}

// The 32-bit routine's float output at full scale into 32-bit PCM: the largest value it can
// hold, never wrapped round to full negative scale.
TEST(Clipping, FullScaleThroughThe32BitRoutineInto32BitPcm) {
    TempDir dir;
    Audio audio{2, 44100, SF_FORMAT_WAV | SF_FORMAT_FLOAT, std::vector<double>(2 * 6000, 1.0)};
    writeAudio(dir.path("in.wav"), audio);
    // Threshold 1 and no surface smoothing: nothing stands out, the output is the input.
    const auto run =
        runQuillmere(dir, {"-q", "--precision", "32", "--threshold", "1", "--surface", "0",
                           "--subtype", "pcm32", dir.path("in.wav"), dir.path("out.wav")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Read through libsndfile as 32-bit integers, so the checks below see the stored values
    // themselves and not scaled ones.
    SF_INFO info{};
    SNDFILE* file = sf_open(dir.path("out.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    std::vector<int32_t> samples(2 * 6000);
    // Counts frames, not single samples: 6000 stereo frames fill the 12000 places of the vector.
    sf_readf_int(file, samples.data(), 6000);
    sf_close(file);
    // After the first block, which the engine's delay fills from silence: full scale, give or
    // take the float dither, and nothing wrapped negative.
    const auto steady = samples.begin() + 2 * 1000;
    // Scaling 1.0 by 2^31 gives 2147483648, one more than a signed 32-bit integer holds, so the
    // value has to be limited before it is converted.
    EXPECT_EQ(*std::max_element(steady, samples.end()), 2147483647);
    // Just below 1.0, floats lie 128 of these units apart, so the bound lets a sample fall five
    // float steps short of full scale but not six.
    EXPECT_GT(*std::min_element(steady, samples.end()), 2147483000);
}

// ---- Presets -------------------------------------------------------------------------------

// A parameter preset: the header of a saved chunk preset with the kind 'FxCk', then the
// five values as big-endian floats.
std::vector<unsigned char> fxckPreset(const ParameterSet& params) {
    // encodeFxp() supplies a valid header, plug-in ID included; the resize then cuts off the chunk
    // behind it to make room for the plain values.
    auto b = render::encodeFxp(params, "test");
    b.resize(render::kFxpHeaderSize);
    const char kind[] = "FxCk";
    // Four letters without the terminating zero, over the kind in bytes 8 to 11.
    std::copy(kind, kind + 4, b.begin() + 8);
    for (float v : params) {
        const uint32_t bits = std::bit_cast<uint32_t>(v);
        // Most significant byte first: 0.5f has the bits 0x3F000000 and becomes 3F 00 00 00.
        for (int s = 24; s >= 0; s -= 8) b.push_back((bits >> s) & 0xFF);
    }
    // The size field in bytes 4 to 7 does not count the first 8 bytes and is stored most
    // significant byte first. Setting its last byte is enough while the whole preset stays under
    // 264 bytes.
    b[7] = static_cast<unsigned char>(b.size() - 8);
    return b;
}

// Fixes the name argument, so that the function has the signature PresetCase::make asks for.
std::vector<unsigned char> fpchPreset(const ParameterSet& params) {
    return render::encodeFxp(params, "test");
}

struct PresetCase {
    const char* name;
    // A plain function pointer, so one table can hold the makers of all three kinds and each test
    // chooses the values to encode.
    std::vector<unsigned char> (*make)(const ParameterSet&);
};

void PrintTo(const PresetCase& c, std::ostream* os) {
    *os << c.name;
}

class Presets : public ::testing::TestWithParam<PresetCase> {};

TEST_P(Presets, RenderLikeTheSameParametersByName) {
    TempDir dir;
    const Audio input = testSignal(2, 5000, 44100, kWavDouble);
    writeAudio(dir.path("in.wav"), input);
    // The file name has no extension, so the kind of preset can only be told from the content.
    writeBytes(dir.path("preset"), GetParam().make(kCustom));
    const auto run = runQuillmere(
        dir, {"-q", "--preset", dir.path("preset"), dir.path("in.wav"), dir.path("out.wav")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    expectSameSamples(referenceRender(input, kCustom), readAudio(dir.path("out.wav")).samples);
}

// The state chunk alone, with no fxp header, copied byte by byte into the vector type the table
// needs.
std::vector<unsigned char> rawChunk(const ParameterSet& params) {
    const auto chunk = encodeStateChunk(params);
    return {chunk.begin(), chunk.end()};
}

INSTANTIATE_TEST_SUITE_P(Renderer, Presets,
                         ::testing::Values(PresetCase{"RawChunk", rawChunk},
                                           PresetCase{"FxpChunk", fpchPreset},
                                           PresetCase{"FxpParameters", fxckPreset}),
                         [](const auto& info) { return std::string(info.param.name); });

class ShowPreset : public ::testing::TestWithParam<PresetCase> {};

// Each kind of preset shows the same: the host's name and display text of each value (digits
// cut, never rounded, so 0.7f shows as 0.699999), the exact value, and the options; values
// are clamped as loading clamps them. Nothing else is read or written.
TEST_P(ShowPreset, PrintsTheValuesAsAHostShowsThemAndAsNumbers) {
    TempDir dir;
    // 1.5 and -0.25 lie outside 0 to 1 and must show as 1 and 0. The last value has more digits
    // than a float keeps: the display text cuts it to 0.123456, while the number column gives
    // 0.12345679.
    writeBytes(dir.path("p"), GetParam().make({0.3f, 0.7f, 1.5f, -0.25f, 0.123456789f}));
    const auto run = runQuillmere(dir, {"--show-preset", dir.path("p")});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The whole output is compared, so spacing and column widths count as well.
    EXPECT_EQ(run.out, dir.path("p") +
                           ":\n"
                           "  parameter  host shows  value\n"
                           "  Filter     0.300000    0.3\n"
                           "  Window     0.699999    0.7\n"
                           "  Thresld    1.000000    1\n"
                           "  Surface    0.000000    0\n"
                           "  Dry/Wet    0.123456    0.12345679\n"
                           "  as options: --filter 0.3 --window 0.7 --threshold 1 --surface 0 "
                           "--mix 0.12345679\n");
    // The preset is still the only entry in the folder, so showing it left no file behind.
    EXPECT_EQ(dir.list(), std::vector<std::string>{"p"});
}

INSTANTIATE_TEST_SUITE_P(Renderer, ShowPreset,
                         ::testing::Values(PresetCase{"RawChunk", rawChunk},
                                           PresetCase{"FxpChunk", fpchPreset},
                                           PresetCase{"FxpParameters", fxckPreset}),
                         [](const auto& info) { return std::string(info.param.name); });

// A plain TEST, which runs once and not for each kind of preset, although it shares its name with
// the fixture above.
TEST(ShowPreset, WithFilesShowsAndThenRenders) {
    TempDir dir;
    writeAudio(dir.path("in.wav"), testSignal(2, 3000, 44100, kWavDouble));
    writeBytes(dir.path("p.fxp"), fpchPreset(kCustom));
    const auto run =
        runQuillmere(dir, {"-q", "--show-preset", dir.path("p.fxp"), "--preset", dir.path("p.fxp"),
                           dir.path("in.wav"), dir.path("out.wav")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Found in spite of -q: the option silences the summary, not the values that were asked for.
    EXPECT_NE(run.out.find("  Filter     0.300000    0.3\n"), std::string::npos) << run.out;
    expectSameSamples(referenceRender(readAudio(dir.path("in.wav")), kCustom),
                      readAudio(dir.path("out.wav")).samples);
}

TEST(Presets, ChunkValuesAreClampedAndNamedParametersOverride) {
    TempDir dir;
    const Audio input = testSignal(2, 4000, 44100, kWavDouble);
    writeAudio(dir.path("in.wav"), input);
    // -0.5, 1.5 and 2.0 must become 0, 1 and 1. The stored surface of 0.0 is in range but gives
    // way to the 0.7 of --surface, so the reference below uses {0, 1, 0.3, 0.7, 1}.
    writeBytes(dir.path("p.fxp"), fpchPreset({-0.5f, 1.5f, 0.3f, 0.0f, 2.0f}));
    const auto run = runQuillmere(dir, {"-q", "--preset", dir.path("p.fxp"), "--surface", "0.7",
                                        dir.path("in.wav"), dir.path("out.wav")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    expectSameSamples(referenceRender(input, {0.0f, 1.0f, 0.3f, 0.7f, 1.0f}),
                      readAudio(dir.path("out.wav")).samples);
}

TEST(Presets, SavedPresetLoadsBackToTheSameRender) {
    TempDir dir;
    const Audio input = testSignal(2, 4000, 44100, kWavDouble);
    writeAudio(dir.path("in.wav"), input);
    std::vector<std::string> save = kCustomArgs;
    save.insert(save.end(), {"--save-preset", dir.path("saved.fxp")});
    // Runs with settings and --save-preset alone; no audio file is needed.
    const auto saved = runQuillmere(dir, save);
    ASSERT_EQ(saved.exitCode, 0) << saved.err;
    const auto bytes = readBytes(dir.path("saved.fxp"));
    ASSERT_EQ(bytes.size(), 80u);
    // Bytes 8 to 11 hold the kind, and 'FPCh' is the chunk kind, not the 'FxCk' that fxckPreset()
    // builds.
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 12), "FPCh");
    const auto run = runQuillmere(
        dir, {"-q", "--preset", dir.path("saved.fxp"), dir.path("in.wav"), dir.path("out.wav")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    expectSameSamples(referenceRender(input, kCustom), readAudio(dir.path("out.wav")).samples);
}

// ---- Batches -------------------------------------------------------------------------------

TEST(Batch, GoesOnAfterAFailingFileAndListsIt) {
    TempDir dir;
    std::filesystem::create_directory(dir.path("out"));
    const Audio a = testSignal(2, 3000, 44100, kWavDouble);
    // Differs from `a` in channels, length, rate and sample type, so anything carried over from
    // the other file would show.
    const Audio b = testSignal(1, 2000, 22050, kWavFloat);
    writeAudio(dir.path("a.wav"), a);
    writeBytes(dir.path("bad.wav"), {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'});
    writeAudio(dir.path("b.wav"), b);
    // The bad file stands between the two good ones, so the batch must go on past it to reach
    // b.wav.
    const auto run = runQuillmere(dir, {"-j", "2", "-o", dir.path("out"), dir.path("a.wav"),
                                        dir.path("bad.wav"), dir.path("b.wav")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(dir.path("bad.wav") + ": not a readable audio file"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("1 of 3 files failed: " + dir.path("bad.wav")), std::string::npos)
        << run.err;
    // One line of totals ends the batch, as it ends a manifest run, and names the settings
    // once: the files' lines do not.
    const std::string settings =
        "--filter 0.5 --window 0.5 --threshold 0.5 --surface 0.5 --mix 1 --precision 64";
    EXPECT_TRUE(run.out.ends_with("\n-o " + dir.path("out") + ", all 3 files: 2 done, 1 failed; " +
                                  settings + "\n"))
        << run.out;
    // The first and the last occurrence are the same one, so the settings appear once. Were they
    // absent, both searches would give npos and agree too, but the check above would have failed.
    EXPECT_EQ(run.out.find(settings), run.out.rfind(settings)) << run.out;
    EXPECT_EQ(dir.list("out"), (std::vector<std::string>{"a.wav", "b.wav"}));
    // Each file renders as it would alone, whatever its place in the batch.
    expectSameSamples(referenceRender(a, kParamDefaults), readAudio(dir.path("out/a.wav")).samples);
    const Audio outB = readAudio(dir.path("out/b.wav"));
    const auto expectedB = referenceRender(readAudio(dir.path("b.wav")), kParamDefaults);
    ASSERT_EQ(outB.samples.size(), expectedB.size());
    for (std::size_t i = 0; i < expectedB.size(); ++i) {
        // The output keeps the input's float type, so the reference, computed in doubles, has to
        // be rounded to float before an exact comparison.
        ASSERT_EQ(outB.samples[i], static_cast<double>(static_cast<float>(expectedB[i]))) << i;
    }
    // Summaries come in the order of the inputs.
    const auto posA = run.out.find("a.wav ->");
    const auto posB = run.out.find("b.wav ->");
    ASSERT_NE(posA, std::string::npos);
    ASSERT_NE(posB, std::string::npos);
    // With two jobs b.wav may well be finished first; its summary must still wait for that of
    // a.wav.
    EXPECT_LT(posA, posB);
}

TEST(Batch, ManyFilesInParallelMatchSingleRuns) {
    TempDir dir;
    std::filesystem::create_directory(dir.path("out"));
    // Four jobs for six files, so at least one job has to take a second file and must begin it
    // with nothing left over from the first.
    std::vector<std::string> args = {"-q", "-j", "4", "-o", dir.path("out")};
    std::vector<Audio> inputs;
    for (int k = 0; k < 6; ++k) {
        // The lengths run from 2000 to 4500 frames, so outputs that were swapped between files
        // could not pass.
        inputs.push_back(testSignal(2, 2000 + 500 * k, 44100, kWavDouble, k + 1));
        writeAudio(dir.path("in" + std::to_string(k) + ".wav"), inputs.back());
        args.push_back(dir.path("in" + std::to_string(k) + ".wav"));
    }
    ASSERT_EQ(runQuillmere(dir, args).exitCode, 0);
    for (int k = 0; k < 6; ++k) {
        expectSameSamples(referenceRender(inputs[k], kParamDefaults),
                          readAudio(dir.path("out/in" + std::to_string(k) + ".wav")).samples);
    }
}

// ---- Summary, report, edge files ------------------------------------------------------------

TEST(Summary, OneLinePerFileAndNothingOnStderrWhenItIsNotATerminal) {
    TempDir dir;
    // 44100 frames at 44100 Hz make the "1.00 s" looked for below.
    writeAudio(dir.path("in.wav"), toneWithClick(2, 44100, 0, 22050));
    const auto run = runQuillmere(dir, {dir.path("in.wav"), dir.path("out.wav")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
    EXPECT_NE(run.out.find(": 1.00 s, "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("x real time; change peak "), std::string::npos) << run.out;
    // One click gives two regions, one in each channel of the pair, because the coupled channel is
    // repaired along with it.
    EXPECT_NE(run.out.find("; 2 repaired regions"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("non-finite"), std::string::npos) << run.out;
    const auto quiet = runQuillmere(dir, {"-q", dir.path("in.wav"), dir.path("out2.wav")});
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
}

TEST(Summary, CountsNonFiniteInputSamples) {
    TempDir dir;
    Audio audio = testSignal(2, 4000, 44100, kWavDouble, 0);
    // Interleaved positions: 100 is frame 50 on the left, 2001 is frame 1000 on the right and 3001
    // is frame 1500 on the right. The summary counts samples, so the three add up to 3.
    audio.samples[100] = std::nan("");
    audio.samples[2001] = INFINITY;
    audio.samples[3001] = -INFINITY;
    writeAudio(dir.path("in.wav"), audio);
    const auto run = runQuillmere(dir, {dir.path("in.wav"), dir.path("out.wav")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("; 3 non-finite input samples"), std::string::npos) << run.out;
    // Once in the state of a recursive filter, a NaN spreads to every later sample, so checking
    // the whole output shows that the bad samples were kept out.
    for (double s : readAudio(dir.path("out.wav")).samples) ASSERT_TRUE(std::isfinite(s));
}

TEST(Report, ListsTheRegionAroundAClickInBothChannels) {
    TempDir dir;
    writeAudio(dir.path("in.wav"), toneWithClick(2, 44100, 0, 20000));
    const auto run = runQuillmere(
        dir, {"-q", "--report", dir.path("r.csv"), dir.path("in.wav"), dir.path("out.wav")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::ifstream report(dir.path("r.csv"));
    std::string header, line;
    std::getline(report, header);
    EXPECT_EQ(header,
              "file,channel,start_seconds,end_seconds,start_sample,end_sample,peak,peak_dbfs");
    int rows = 0;
    while (std::getline(report, line)) {
        ++rows;
        std::stringstream fields(line);
        std::vector<std::string> f;
        // Splits at commas, which relies on the path in the first field having none.
        for (std::string field; std::getline(fields, field, ',');) f.push_back(field);
        ASSERT_EQ(f.size(), 8u) << line;
        EXPECT_EQ(f[0], dir.path("in.wav"));
        // `rows` has already been raised for this line, so the first row must be channel 1 and the
        // second channel 2.
        EXPECT_EQ(f[1], std::to_string(rows));
        const long start = std::stol(f[4]), end = std::stol(f[5]);
        EXPECT_LE(start, 20000);
        // Strictly greater, because end_sample is the first sample after the region, whereas
        // start_sample still belongs to it.
        EXPECT_GT(end, 20000);
        // 441 samples are 10 ms at 44100 Hz.
        EXPECT_LT(end - start, 441) << "a single click gives one short region";
        // The time is the start sample over the rate, for instance 20000 / 44100 = 0.453515. The
        // tolerance allows for the digits cut off in the text.
        EXPECT_NEAR(std::stod(f[2]), start / 44100.0, 1e-6);
        EXPECT_GT(std::stod(f[6]), 0.001);
    }
    // Also catches a report without rows, for which the loop above checks nothing.
    EXPECT_EQ(rows, 2);
}

TEST(EdgeFiles, ZeroLengthInputGivesZeroLengthOutput) {
    TempDir dir;
    writeAudio(dir.path("in.wav"), Audio{2, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16, {}});
    // Runs without -q, so that the summary, too, has to cope with a length of 0.
    const auto run = runQuillmere(dir, {dir.path("in.wav"), dir.path("out.wav")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Audio out = readAudio(dir.path("out.wav"));
    EXPECT_EQ(out.frames(), 0);
    EXPECT_EQ(out.channels, 2);
}

// Standard output full (or closed): what would have gone there is lost, so the command
// fails, naming what it could not write.
struct FullOutputCase {
    const char* name;
    // Called with the test's folder, as some cases first write a preset or a record there.
    std::function<std::vector<std::string>(const TempDir&)> args;
    // Completes the message "cannot write the ...".
    const char* what;
};

void PrintTo(const FullOutputCase& c, std::ostream* os) {
    *os << c.name;
}

class FullStandardOutput : public ::testing::TestWithParam<FullOutputCase> {};

TEST_P(FullStandardOutput, IsAnErrorNamingWhatWasLost) {
    TempDir dir;
    const auto args = GetParam().args(dir);
    RunLimits limits;
    // On Linux each write to /dev/full fails with ENOSPC, whose text is the "No space left on
    // device" expected below.
    limits.standardOutput = "/dev/full";
    const auto run = runQuillmere(dir, args, limits);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(std::string("quillmere: cannot write the ") + GetParam().what +
                           ": No space left on device"),
              std::string::npos)
        << run.err;
}

// A completion record of one finished job, as merge-reports finds it.
std::vector<std::string> mergeOfOneRecord(const TempDir& dir) {
    // The manifest the record names, which merge-reports reads to find jobs without one.
    std::ofstream(dir.path("m.tsv")) << "/a/in.wav\t/a/out.wav\n";
    // Paths and line number agree with the manifest's single line, so that merge-reports finds its
    // one job accounted for.
    const nlohmann::json record = {
        {"kind", "quillmere completion record"},
        {"record_format", 1},
        {"quillmere", "1.0.0"},
        {"input",
         {{"path", "/a/in.wav"}, {"size", 100}, {"mtime_ns", 1}, {"head_tail_sha256", "0"}}},
        {"settings", nlohmann::json::object()},
        {"output", {{"path", "/a/out.wav"}, {"size", 100}, {"sha256", "0"}, {"frames", 3000}}},
        {"job", {{"manifest", dir.path("m.tsv")}, {"line", 1}}},
        {"summary", {{"seconds", 0.07}, {"repaired_regions", 2}}}};
    std::filesystem::create_directory(dir.path("jobs"));
    // The temporary stream is closed at the end of the statement, so the record is complete on
    // disk before the binary looks for it. Its name is that of the output with .quillmere.json
    // added.
    std::ofstream(dir.path("jobs/out.wav.quillmere.json")) << record.dump();
    return {"merge-reports", "-o", dir.path("merged.csv"), dir.path("jobs")};
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, FullStandardOutput,
    ::testing::Values(
        FullOutputCase{"Help", [](const TempDir&) { return std::vector<std::string>{"--help"}; },
                       "help"},
        FullOutputCase{"Version",
                       [](const TempDir&) { return std::vector<std::string>{"--version"}; },
                       "version"},
        FullOutputCase{"ShowPreset",
                       [](const TempDir& dir) {
                           writeBytes(dir.path("p.fxp"), render::encodeFxp(kParamDefaults, "p"));
                           return std::vector<std::string>{"--show-preset", dir.path("p.fxp")};
                       },
                       "preset's values"},
        FullOutputCase{"MergeReportsHelp",
                       [](const TempDir&) {
                           return std::vector<std::string>{"merge-reports", "--help"};
                       },
                       "help"},
        FullOutputCase{"MergeReportsSummary", mergeOfOneRecord, "summary"}),
    [](const auto& info) { return std::string(info.param.name); });

// What the command says without work to do: where it goes, what it begins with, and the
// status.
struct MessageCase {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    bool onStdout;  // else on stderr, with nothing on stdout
    // Each piece is looked for by itself; their order and the text between them are not checked.
    std::vector<std::string> contains;
};

void PrintTo(const MessageCase& c, std::ostream* os) {
    *os << c.name;
}

class Messages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(Messages, GoToTheRightStreamWithTheRightStatus) {
    const MessageCase& c = GetParam();
    TempDir dir;
    // No file is prepared, though some cases name in.wav. Their complaint must therefore come from
    // the command line alone, before the missing input is noticed.
    const auto run = runQuillmere(dir, c.args);
    EXPECT_EQ(run.exitCode, c.exitCode);
    const std::string& text = c.onStdout ? run.out : run.err;
    // The stream not in use must stay empty, in both directions.
    EXPECT_EQ(c.onStdout ? run.err : run.out, "");
    for (const auto& piece : c.contains) {
        EXPECT_NE(text.find(piece), std::string::npos) << piece << " not in:\n" << text;
    }
}

// Shared by the cases that end in the full help: --help, -h and the bundled -qh.
const std::vector<std::string> kUsageHead = {"Usage: quillmere [options] INPUT OUTPUT\n",
                                             "  -q, --quiet ", "  -j, --jobs N "};

// AbbreviatedOption expects --vers to be taken as --version, and BundledShortOptions expects -qh
// to mean -q and -h. The version is checked only as far as "quillmere 1.", so a new minor version
// does not break the tests.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, Messages,
    ::testing::Values(MessageCase{"Help", {"--help"}, 0, true, kUsageHead},
                      MessageCase{"ShortHelp", {"-h"}, 0, true, kUsageHead},
                      MessageCase{"NoArgumentsShowAUsageHintAndFail",
                                  {},
                                  2,
                                  false,
                                  {"Usage: quillmere [options] INPUT OUTPUT\n       quillmere "
                                   "[options] -o DIR INPUT...\nTry 'quillmere --help' for more "
                                   "information.\n"}},
                      MessageCase{"Version", {"--version"}, 0, true, {"quillmere 1."}},
                      MessageCase{"UnknownReportForm",
                                  {"--report", "r.xml", "in.wav", "out.wav"},
                                  2,
                                  false,
                                  {"quillmere: --report r.xml: unknown report format (use .csv, "
                                   ".json, .txt or .html)"}},
                      MessageCase{"ReportFloorAboveFullScale",
                                  {"--report-floor", "3", "in.wav", "out.wav"},
                                  2,
                                  false,
                                  {"--report-floor: 3 is out of range -200 ... 0"}},
                      MessageCase{"ShowPresetOfANonPreset",
                                  {"--show-preset", "/nonexistent/p.fxp"},
                                  2,
                                  false,
                                  {"quillmere: /nonexistent/p.fxp: cannot open preset"}},
                      MessageCase{"UnknownOption",
                                  {"--bogus"},
                                  2,
                                  false,
                                  {"quillmere: unknown option '--bogus' (see quillmere --help)"}},
                      MessageCase{"MisspelledOptionNamesTheOneMeant",
                                  {"--treshold", "0.3", "in.wav", "out.wav"},
                                  2,
                                  false,
                                  {"quillmere: unknown option '--treshold'; did you mean "
                                   "--threshold?"}},
                      MessageCase{"AbbreviatedOption", {"--vers"}, 0, true, {"quillmere 1."}},
                      MessageCase{"BundledShortOptions", {"-qh"}, 0, true, kUsageHead}),
    [](const auto& info) { return std::string(info.param.name); });

struct AdviceCase {
    const char* name;
    // A leading {D} stands for the test's folder, whose path is not known when the table is built.
    std::vector<std::string> args;
    std::string message;  // the whole line on stderr, after "quillmere: "
};

void PrintTo(const AdviceCase& c, std::ostream* os) {
    *os << c.name;
}

class Advice : public ::testing::TestWithParam<AdviceCase> {};

// A command-line error says what to do, and points to --help only where the help answers it
// (an option's spelling or value), not for a folder to create or a file that is missing.
TEST_P(Advice, SaysWhatToDo) {
    TempDir dir;
    std::vector<std::string> args = GetParam().args;
    for (auto& arg : args) {
        // Drops the four characters "{D}/", so "{D}/none" becomes the path of "none" in the
        // folder. The placeholder is recognised only at the start of an argument.
        if (arg.starts_with("{D}")) arg = dir.path(arg.substr(4));
    }
    // Written for every case, so that in.wav and folder exist wherever a case names them; the
    // names with "none" stay missing.
    writeAudio(dir.path("in.wav"), testSignal(1, 100, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    std::filesystem::create_directory(dir.path("folder"));
    const auto run = runQuillmere(dir, args);
    std::string expected = GetParam().message;
    // Unlike in the arguments, the placeholder may stand anywhere in the message and more than
    // once. The loop ends because the folder's path does not itself contain {D}.
    for (std::size_t at; (at = expected.find("{D}")) != std::string::npos;) {
        expected.replace(at, 3, dir.dir());
    }
    // Compares all of stderr, final newline included, so a second line or an added hint fails the
    // test.
    EXPECT_EQ(run.err, "quillmere: " + expected + "\n");
    EXPECT_NE(run.exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, Advice,
    ::testing::Values(
        AdviceCase{"MissingOutputFolder",
                   {"-o", "{D}/none", "{D}/in.wav"},
                   "-o {D}/none: no such directory (create it with mkdir -p {D}/none)"},
        AdviceCase{"OutputFolderThatIsAFile",
                   {"-o", "{D}/in.wav", "{D}/in.wav"},
                   "-o {D}/in.wav: not a directory (-o names the folder the outputs go to)"},
        AdviceCase{"OutputThatIsAFolder",
                   {"-q", "{D}/in.wav", "{D}/folder"},
                   "{D}/in.wav: output {D}/folder is a directory (did you mean -o {D}/folder?)"},
        AdviceCase{"UnreadableManifest",
                   {"--manifest", "{D}/none.tsv"},
                   "{D}/none.tsv: cannot read the manifest: No such file or directory"},
        AdviceCase{"ManifestThatIsAFolder",
                   {"--manifest", "{D}/folder"},
                   "{D}/folder: cannot read the manifest: is a directory"},
        AdviceCase{"UnknownOptionPointsToTheHelp",
                   {"--gain", "3"},
                   "unknown option '--gain' (see quillmere --help)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without arguments: the usage in two lines and where the rest is, not the whole help.
TEST(CommandLine, NoArgumentsGiveAHintOfThreeLines) {
    TempDir dir;
    const auto run = runQuillmere(dir, {});
    EXPECT_EQ(run.exitCode, 2);
    // The table above only looks for this text within stderr; here nothing may come before or
    // after it.
    EXPECT_EQ(run.err,
              "Usage: quillmere [options] INPUT OUTPUT\n"
              "       quillmere [options] -o DIR INPUT...\n"
              "Try 'quillmere --help' for more information.\n");
}

// A lossy input (here Ogg Vorbis) has no sample width of its own: written to a PCM
// container, it gets that container's usual 24 bits without --subtype.
class LossyInput : public ::testing::TestWithParam<const char*> {};

TEST_P(LossyInput, BecomesTwentyFourBitPcm) {
    TempDir dir;
    writeAudio(dir.path("in.ogg"), testSignal(2, 4000, 44100, SF_FORMAT_OGG | SF_FORMAT_VORBIS));
    const std::string out = dir.path(std::string("out") + GetParam());
    const auto run = runQuillmere(dir, {"-q", dir.path("in.ogg"), out});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The mask removes the container bits, which differ with the extension, and leaves the subtype
    // to compare.
    EXPECT_EQ(readAudio(out).format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_24);
}

// Adding 1 to the parameter skips the dot, so ".wav" gives the suffix "wav"; GoogleTest does not
// allow a dot in a test name.
INSTANTIATE_TEST_SUITE_P(Formats, LossyInput, ::testing::Values(".wav", ".aiff", ".flac"),
                         [](const auto& info) { return std::string(info.param + 1); });

}  // namespace
}  // namespace quillmere::testing
