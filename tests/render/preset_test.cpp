/*
 * Checks that a plug-in preset survives encoding and parsing, and that damaged bytes are refused
 * with the right reason. Parameters are parsed from a raw state chunk, a chunk-type fxp file and a
 * parameter-type fxp file; encodeFxp() and encodeStateChunk() build the first two, while fxck()
 * assembles the third by hand. The optional method settings travel behind the parameters in the
 * chunk and are read back by a second parser, parsePresetMethod(). The error cases start from a
 * well-formed preset and change its length or a byte or two, so that the parser gets as far as the
 * intended check.
 */
#include "render/preset.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

namespace quillmere::testing {
namespace {

using namespace quillmere::render;

std::vector<unsigned char> bytesOf(const StateChunk& chunk) {
    return {chunk.begin(), chunk.end()};
}

// Values outside 0 to 1 are pulled to the nearer end on parsing: -0.25 gives 0 and 1.5 gives 1.
TEST(Preset, RawChunkIsClampedLikeSetChunk) {
    const auto params = parsePreset(bytesOf(encodeStateChunk({-0.25f, 1.5f, 0.3f, -0.0f, 1.0f})));
    EXPECT_EQ(params[0], 0.0f);
    EXPECT_EQ(params[1], 1.0f);
    EXPECT_EQ(params[2], 0.3f);
    // -0.0f compares equal to 0.0f, so EXPECT_EQ could not tell whether the sign survived.
    EXPECT_TRUE(std::signbit(params[3]));  // negative zero is kept
    EXPECT_EQ(params[4], 1.0f);
}

// 7.5 and 1.25 are exact in binary floating point, so expectSame() can compare them without a
// tolerance.
MethodSettings interpolating() {
    MethodSettings m;
    m.method = Method::kInterpolate;
    m.interpolation.threshold = 7.5;
    m.interpolation.maxLengthMs = 1.25;
    m.interpolation.order = 30;
    m.interpolation.link = true;
    return m;
}

// The ASSERT returns from this helper before an empty optional is dereferenced; the calling test
// still runs on.
void expectSame(const std::optional<MethodSettings>& got, const MethodSettings& want) {
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->method, want.method);
    EXPECT_EQ(got->interpolation.threshold, want.interpolation.threshold);
    EXPECT_EQ(got->interpolation.maxLengthMs, want.interpolation.maxLengthMs);
    EXPECT_EQ(got->interpolation.order, want.interpolation.order);
    EXPECT_EQ(got->interpolation.link, want.interpolation.link);
}

// The fxp header takes 60 bytes, so the chunk starts at offset 60. With a method it is 48 bytes,
// 20 for the five floats and 28 for the method block, which makes 108 in all.
TEST(Preset, MethodSettingsFollowTheChunkWhereThePluginDoesNotLook) {
    const ParameterSet params = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
    const MethodSettings method = interpolating();
    const auto fxp = encodeFxp(params, "x", &method);
    ASSERT_EQ(fxp.size(), 108u);
    EXPECT_EQ(fxp[59], 48);  // chunk size: the 20 bytes the plug-in reads, then ours
    const auto chunk = encodeStateChunk(params);
    EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), fxp.begin() + 60));
    EXPECT_EQ(std::string(fxp.begin() + 80, fxp.begin() + 84), "QLIX");
    EXPECT_EQ(parsePreset(fxp), params);
    expectSame(parsePresetMethod(fxp), method);
    // The raw chunk of 48 bytes, as a host may store it.
    const std::vector<unsigned char> raw(fxp.begin() + 60, fxp.end());
    EXPECT_EQ(parsePreset(raw), params);
    expectSame(parsePresetMethod(raw), method);
    // Presets without it carry no method.
    EXPECT_FALSE(parsePresetMethod(encodeFxp(params, "x")).has_value());
    // A plain 20-byte chunk is valid, so the missing method comes back as an empty optional and
    // not as an exception.
    EXPECT_FALSE(parsePresetMethod(bytesOf(chunk)).has_value());
}

// A length of 48 is not enough to accept a raw chunk: the tag right after the 20 parameter bytes
// must match too. Offset 20 here is the tag's first byte, offset 80 in the fxp.
TEST(Preset, A48ByteChunkThatIsNotOursIsRefused) {
    const MethodSettings method = interpolating();
    const auto fxp = encodeFxp(kParamDefaults, "x", &method);
    std::vector<unsigned char> raw(fxp.begin() + 60, fxp.end());
    raw[20] = 'X';
    EXPECT_THROW(parsePreset(raw), PresetError);
}

// Header numbers are big-endian, so for these small values the last byte of each four-byte field
// holds the whole number. The byte count leaves out the first 8 bytes: 80 - 8 = 72.
TEST(Preset, EncodedFxpHasTheHostLayoutAndParsesBack) {
    const ParameterSet params = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
    const auto fxp = encodeFxp(params, "a name longer than the twenty-eight bytes of the field");
    ASSERT_EQ(fxp.size(), 80u);
    EXPECT_EQ(std::string(fxp.begin(), fxp.begin() + 4), "CcnK");
    EXPECT_EQ(fxp[7], 72);  // bytes after the count
    EXPECT_EQ(std::string(fxp.begin() + 8, fxp.begin() + 12), "FPCh");
    EXPECT_EQ(fxp[15], 1);  // format version
    EXPECT_EQ(std::string(fxp.begin() + 16, fxp.begin() + 20), "qlmr");
    EXPECT_EQ(fxp[27], 5);  // parameter count
    EXPECT_EQ(fxp[28 + 27], 0) << "the name is NUL-terminated inside its field";
    EXPECT_EQ(fxp[59], 20);  // chunk size
    const auto chunk = encodeStateChunk(params);
    EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), fxp.begin() + 60));
    EXPECT_EQ(parsePreset(fxp), params);
}

// Builds an fxp that stores its parameters as separate big-endian floats after a 56-byte header.
// The count is written as given, not taken from the values, so that a test can make the two
// disagree.
std::vector<unsigned char> fxck(std::vector<float> values, uint32_t count) {
    std::vector<unsigned char> b = {'C', 'c', 'n', 'K', 0,   0,   0,   0,   'F', 'x', 'C', 'k',
                                    0,   0,   0,   1,   'q', 'l', 'm', 'r', 0,   0,   0,   1};
    for (int s = 24; s >= 0; s -= 8) b.push_back((count >> s) & 0xFF);
    b.resize(b.size() + 28, 0);
    for (float v : values) {
        const uint32_t bits = std::bit_cast<uint32_t>(v);
        for (int s = 24; s >= 0; s -= 8) b.push_back((bits >> s) & 0xFF);
    }
    // Fills just the low byte of the byte count, which is enough up to 263 bytes in total; five
    // values make 76 bytes and a count of 68.
    b[7] = static_cast<unsigned char>(b.size() - 8);
    return b;
}

TEST(Preset, ParameterFxpReadsBigEndianFloatsAndClamps) {
    EXPECT_EQ(parsePreset(fxck({0.125f, 0.75f, 2.0f, -1.0f, 0.5f}, 5)),
              (ParameterSet{0.125f, 0.75f, 1.0f, 0.0f, 0.5f}));
}

// The message is the start of the expected error text, so a case need not spell out the rest.
struct BadPreset {
    const char* name;
    std::vector<unsigned char> bytes;
    std::string message;
};

// GoogleTest finds this overload by the argument's type and prints the case's name in place of its
// raw bytes.
void PrintTo(const BadPreset& c, std::ostream* os) {
    *os << c.name;
}

class PresetErrors : public ::testing::TestWithParam<BadPreset> {};

// FAIL() returns from the test when nothing is thrown, and an exception of another type is not
// caught here, so it fails the test as well.
TEST_P(PresetErrors, AreRejectedWithTheReason) {
    try {
        parsePreset(GetParam().bytes);
        FAIL() << "accepted";
    } catch (const PresetError& e) {
        EXPECT_EQ(std::string(e.what()).substr(0, GetParam().message.size()), GetParam().message)
            << e.what();
    }
}

// Works on a copy, so kGood stays intact for the other cases. The byte count in the header keeps
// its old value unless withByte() patches it.
std::vector<unsigned char> cut(std::vector<unsigned char> b, std::size_t n) {
    b.resize(n);
    return b;
}

std::vector<unsigned char> withByte(std::vector<unsigned char> b, std::size_t at, unsigned char v) {
    b[at] = v;
    return b;
}

const auto kGood = encodeFxp(kParamDefaults, "x");

// Where a later check is the target, the earlier ones must still pass. ChunkCut keeps 70 bytes and
// sets the count to 62, so the header agrees with the length and the error comes from the 20-byte
// chunk having 10 bytes left. CountBeyondFile leaves the count at 72 with 71 bytes following.
// Parameters are numbered from 1 in the messages, so a NaN at index 1 is reported as parameter 2.
INSTANTIATE_TEST_SUITE_P(
    Parser, PresetErrors,
    ::testing::Values(
        BadPreset{"Empty", {}, "truncated preset: 0 bytes"},
        BadPreset{"ShortChunk", std::vector<unsigned char>(19, 0), "truncated preset: 19 bytes"},
        BadPreset{"NotAPreset", std::vector<unsigned char>(21, 0), "not a Quillmere preset"},
        BadPreset{"MagicOnly", cut(kGood, 4), "truncated preset: it ends before the byte count"},
        BadPreset{"CountBeyondFile", cut(kGood, 79), "truncated preset: the header announces 72"},
        BadPreset{"WrongId", withByte(kGood, 19, 'x'),
                  "preset is for plug-in ID 'qlmx', not 'qlmr'"},
        BadPreset{"UnknownKind", withByte(kGood, 11, 'x'), "unsupported preset kind 'FPCx'"},
        BadPreset{"SmallChunk", withByte(kGood, 59, 12), "bad preset: its chunk has 12 bytes"},
        BadPreset{"ChunkCut", withByte(cut(kGood, 70), 7, 62),
                  "truncated preset: it ends inside the state chunk"},
        BadPreset{"FewParameters", fxck({0.5f, 0.5f, 0.5f, 0.5f}, 4),
                  "bad preset: it holds 4 parameters"},
        BadPreset{"ParametersCut", fxck({0.5f, 0.5f, 0.5f, 0.5f}, 5),
                  "truncated preset: it ends before the parameter values"},
        BadPreset{"NotANumberInAParameterFxp", fxck({0.5f, NAN, 0.5f, 0.5f, 0.5f}, 5),
                  "bad preset: its parameter 2 is not a number"},
        BadPreset{"NotANumberInARawChunk",
                  bytesOf(encodeStateChunk({0.5f, 0.5f, 0.5f, 0.5f, -NAN})),
                  "bad preset: its parameter 5 is not a number"},
        BadPreset{"NotANumberInAChunkFxp", encodeFxp({NAN, 0.5f, 0.5f, 0.5f, 0.5f}, "x"),
                  "bad preset: its parameter 1 is not a number"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillmere::testing
