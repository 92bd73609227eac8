#include "format_choice.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "file_error.hpp"
#include "file_identity.hpp"
#include "writer.hpp"

namespace quillmere::audio {
namespace {

constexpr int64_t kLongDoubleStereo = int64_t{6200} * 44100;  // 4.4 GB of stereo doubles

struct LengthCase {
    const char* name;
    AudioFormat format;
    std::optional<int64_t> frames;
    int expectedContainer;  // 0: refused
};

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
    EXPECT_EQ(fitted.encoding, c.format.encoding);
}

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

std::string magicOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic(4, '\0');
    in.read(magic.data(), 4);
    return magic;
}

// The writer follows the choice: announced long, the header is RF64 from the start; of
// unknown length but small in the end, libsndfile turns it back into plain WAV.
TEST(AudioWriter, Rf64WhenTheLengthMayPassFourGigabytes) {
    char pattern[] = "/tmp/quillmere-audio-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::vector<double> frames(200, 0.25);
    for (const auto& [name, length, magic] :
         {std::tuple<const char*, std::optional<int64_t>, const char*>{"long.wav",
                                                                       kLongDoubleStereo, "RF64"},
          {"unknown.wav", std::nullopt, "RIFF"},
          {"short.wav", 100, "RIFF"}}) {
        const std::string path = dir + "/" + name;
        AudioWriter writer(inspectOutput(path), {SF_FORMAT_WAV, SF_FORMAT_DOUBLE}, 2, 44100,
                           length);
        writer.write(frames.data(), 100);
        writer.commit();
        EXPECT_EQ(magicOf(path), magic) << name;
        SF_INFO info{};
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr) << name;
        EXPECT_EQ(info.frames, 100) << name;
        sf_close(file);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quillmere::audio
