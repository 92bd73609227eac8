/*
 * Checks how an output's container and sample encoding are settled, and that the bytes written
 * agree. Two table-driven suites feed formats to fitLength, which adjusts or refuses a container
 * by expected length, and to chooseOutputFormat, which picks one from the output path and the
 * input. The remaining tests cover an output name without an extension, then run AudioWriter end
 * to end: write, commit, and reopen the result with libsndfile or read its first four bytes. The
 * writer tests commit before they look at the file, and each works in its own temporary directory.
 */
#include "audio/format_choice.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/file_error.hpp"
#include "audio/file_identity.hpp"
#include "audio/writer.hpp"
#include "tests/support/temp_dir.hpp"

namespace quillmere::testing {
namespace {

using namespace quillmere::audio;

// Counted in frames, not samples or bytes: 6200 s at 44100 Hz is 273,420,000 frames, and at 2
// channels of 8 bytes that is 4,374,720,000 bytes, just past 2^32 (4,294,967,296).
constexpr int64_t kLongDoubleStereo = int64_t{6200} * 44100;  // 4.4 GB of stereo doubles

struct LengthCase {
    const char* name;
    AudioFormat format;
    // Empty means the length is not known in advance, which for a WAV has to be treated as
    // possibly too long.
    std::optional<int64_t> frames;
    // 0 is free to mean refusal because libsndfile's container constants are all nonzero.
    int expectedContainer;  // 0: refused
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as a dump of the struct's bytes.
void PrintTo(const LengthCase& c, std::ostream* os) {
    *os << c.name;
}

class FitLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(FitLength, WavPastFourGigabytesBecomesRf64AndAiffIsRefused) {
    const LengthCase& c = GetParam();
    if (c.expectedContainer == 0) {
        EXPECT_THROW(fitLength(c.format, 2, c.frames), FileError);
        return;
    }
    const AudioFormat fitted = fitLength(c.format, 2, c.frames);
    EXPECT_EQ(fitted.container, c.expectedContainer);
    // Moving to another container must leave the sample encoding alone, or the switch to RF64
    // would silently change the precision asked for.
    EXPECT_EQ(fitted.encoding, c.format.encoding);
}

// The two limit cases rely on the test's fixed 2 channels: a 16-bit stereo frame is 4 bytes, so
// dividing the available bytes by 4 gives the largest whole number of frames that fits. The
// division rounds down, so a single extra frame is enough to tip the result to RF64.
INSTANTIATE_TEST_SUITE_P(
    Formats, FitLength,
    ::testing::Values(
        LengthCase{"SmallWavStaysWav", {SF_FORMAT_WAV, SF_FORMAT_PCM_16}, 44100, SF_FORMAT_WAV},
        LengthCase{"LongDoubleWavBecomesRf64",
                   {SF_FORMAT_WAV, SF_FORMAT_DOUBLE},
                   kLongDoubleStereo,
                   SF_FORMAT_RF64},
        // 2^32 bytes of 16-bit stereo less the allowance for metadata: just fits.
        LengthCase{"WavJustBelowTheLimit",
                   {SF_FORMAT_WAV, SF_FORMAT_PCM_16},
                   (kRiffLimitBytes - kMetadataAllowance) / 4,
                   SF_FORMAT_WAV},
        LengthCase{"WavJustAboveTheLimit",
                   {SF_FORMAT_WAV, SF_FORMAT_PCM_16},
                   (kRiffLimitBytes - kMetadataAllowance) / 4 + 1,
                   SF_FORMAT_RF64},
        LengthCase{
            "WavOfUnknownLengthIsRf64", {SF_FORMAT_WAV, SF_FORMAT_FLOAT}, {}, SF_FORMAT_RF64},
        LengthCase{"LongAiffIsRefused", {SF_FORMAT_AIFF, SF_FORMAT_DOUBLE}, kLongDoubleStereo, 0},
        LengthCase{"LongFlacStaysFlac",
                   {SF_FORMAT_FLAC, SF_FORMAT_PCM_24},
                   kLongDoubleStereo,
                   SF_FORMAT_FLAC}),
    [](const auto& info) { return std::string(info.param.name); });

struct SubtypeCase {
    const char* name;
    int inputEncoding;
    // Only a path string; its extension selects the container and no such file is created here.
    const char* output;
    int expectedContainer;
    int expectedEncoding;
};

void PrintTo(const SubtypeCase& c, std::ostream* os) {
    *os << c.name;
}

class FallbackSubtype : public ::testing::TestWithParam<SubtypeCase> {};

// Without --subtype: the input's encoding where the container holds it, 24-bit PCM for a
// lossy input, else the container's usual one.
TEST_P(FallbackSubtype, OfEachContainer) {
    const SubtypeCase& c = GetParam();
    FormatRequest request;
    request.outputPath = c.output;
    // The input is labelled WAV even for encodings such as Vorbis, so any other container in the
    // result must come from the output name.
    const AudioFormat chosen =
        chooseOutputFormat({SF_FORMAT_WAV, c.inputEncoding}, request, 2, 44100);
    EXPECT_EQ(chosen.container, c.expectedContainer);
    EXPECT_EQ(chosen.encoding, c.expectedEncoding);
}

// The order of the rules shows in the pairs: Vorbis to Ogg stays Vorbis because the container
// holds it, although the input is lossy, while Vorbis to WAV becomes 24-bit PCM. 32-bit PCM to
// FLAC falls through to the container's usual encoding.
INSTANTIATE_TEST_SUITE_P(
    Formats, FallbackSubtype,
    ::testing::Values(
        SubtypeCase{"DoubleToWav", SF_FORMAT_DOUBLE, "o.wav", SF_FORMAT_WAV, SF_FORMAT_DOUBLE},
        SubtypeCase{"DoubleToFlac", SF_FORMAT_DOUBLE, "o.flac", SF_FORMAT_FLAC, SF_FORMAT_PCM_24},
        SubtypeCase{"Pcm16ToFlac", SF_FORMAT_PCM_16, "o.flac", SF_FORMAT_FLAC, SF_FORMAT_PCM_16},
        SubtypeCase{"Pcm32ToFlac", SF_FORMAT_PCM_32, "o.flac", SF_FORMAT_FLAC, SF_FORMAT_PCM_24},
        SubtypeCase{"Pcm24ToOgg", SF_FORMAT_PCM_24, "o.ogg", SF_FORMAT_OGG, SF_FORMAT_VORBIS},
        SubtypeCase{"Pcm24ToAiff", SF_FORMAT_PCM_24, "o.aif", SF_FORMAT_AIFF, SF_FORMAT_PCM_24},
        SubtypeCase{"FloatToCaf", SF_FORMAT_FLOAT, "o.caf", SF_FORMAT_CAF, SF_FORMAT_FLOAT},
        SubtypeCase{"DoubleToW64", SF_FORMAT_DOUBLE, "o.w64", SF_FORMAT_W64, SF_FORMAT_DOUBLE},
        SubtypeCase{"Pcm16ToRf64", SF_FORMAT_PCM_16, "o.rf64", SF_FORMAT_RF64, SF_FORMAT_PCM_16},
        SubtypeCase{"UlawToFlac", SF_FORMAT_ULAW, "o.flac", SF_FORMAT_FLAC, SF_FORMAT_PCM_24},
        SubtypeCase{"VorbisToWav", SF_FORMAT_VORBIS, "o.wav", SF_FORMAT_WAV, SF_FORMAT_PCM_24},
        SubtypeCase{"OpusToAiff", SF_FORMAT_OPUS, "o.aiff", SF_FORMAT_AIFF, SF_FORMAT_PCM_24},
        SubtypeCase{"Mp3ToFlac", SF_FORMAT_MPEG_LAYER_III, "o.flac", SF_FORMAT_FLAC,
                    SF_FORMAT_PCM_24},
        SubtypeCase{"VorbisToOgg", SF_FORMAT_VORBIS, "o.ogg", SF_FORMAT_OGG, SF_FORMAT_VORBIS}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormatChoice, AStreamWithoutExtensionTakesTheInputsContainer) {
    FormatRequest request;
    request.outputPath = "-";
    request.stream = true;
    EXPECT_EQ(chooseOutputFormat({SF_FORMAT_FLAC, SF_FORMAT_PCM_16}, request, 2, 44100).container,
              SF_FORMAT_FLAC);
    // The same request with just this flag changed: "-" is then an ordinary name with no extension
    // to choose by, so the input's container is not borrowed and the call fails.
    request.stream = false;
    EXPECT_THROW(chooseOutputFormat({SF_FORMAT_FLAC, SF_FORMAT_PCM_16}, request, 2, 44100),
                 FileError);
}

std::string magicOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Starts as four NUL bytes, so a missing or empty file yields a string that matches neither
    // "RIFF" nor "RF64".
    std::string magic(4, '\0');
    in.read(magic.data(), 4);
    return magic;
}

// The writer follows the choice: announced long, the header is RF64 from the start; of
// unknown length but small in the end, libsndfile turns it back into plain WAV.
TEST(AudioWriter, Rf64WhenTheLengthMayPassFourGigabytes) {
    const TempDir dir("quillmere-audio");
    // 200 interleaved values make 100 stereo frames, the count passed to write below.
    const std::vector<double> frames(200, 0.25);
    for (const auto& [name, length, magic] :
         {std::tuple<const char*, std::optional<int64_t>, const char*>{"long.wav",
                                                                       kLongDoubleStereo, "RF64"},
          {"unknown.wav", std::nullopt, "RIFF"},
          {"short.wav", 100, "RIFF"}}) {
        const std::string path = dir.path(name);
        // For long.wav the announced 273,420,000 frames are never delivered; the announcement
        // alone must produce RF64, which spares the test from writing 4 GB.
        AudioWriter writer(inspectOutput(path), {SF_FORMAT_WAV, SF_FORMAT_DOUBLE}, 2, 44100,
                           length);
        writer.write(frames.data(), 100);
        writer.commit();
        EXPECT_EQ(magicOf(path), magic) << name;
        SF_INFO info{};
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr) << name;
        // The header has to report the frames actually written, not the length announced.
        EXPECT_EQ(info.frames, 100) << name;
        sf_close(file);
    }
}

// Float samples at full scale into 32-bit PCM: 1.0f is the clip limit 2^31 - 1 rounded to a
// float, and must be written as +2147483647, not wrap to -2147483648.
TEST(AudioWriter, FullScaleFloatIntoPcm32IsThePositiveLimit) {
    const TempDir dir("quillmere-audio");
    const std::string path = dir.path("out.wav");
    {
        // The enclosing block destroys the writer before the file is reopened.
        AudioWriter writer(inspectOutput(path), {SF_FORMAT_WAV, SF_FORMAT_PCM_32}, 2, 44100, 2);
        const std::vector<float> frames = {1.0f, -1.0f, 0.5f, -0.5f};
        writer.write(frames.data(), 2);
        writer.commit();
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    std::vector<int32_t> samples(4);
    // Counts frames, so 2 fills all four ints; a short read stops the test here instead of
    // comparing leftover zeros.
    ASSERT_EQ(sf_readf_int(file, samples.data(), 2), 2);
    sf_close(file);
    // The range is lopsided: -1.0f reaches -2^31 exactly, while +1.0f stops one short of 2^31. The
    // minimum is spelled as a subtraction because 2147483648 does not fit an int. Half scale gives
    // 2^30 = 1073741824 either way.
    EXPECT_EQ(samples, (std::vector<int32_t>{2147483647, -2147483647 - 1, 1 << 30, -(1 << 30)}));
}

}  // namespace
}  // namespace quillmere::testing
