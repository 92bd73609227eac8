#include "preset.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

namespace quillmere::testing {
namespace {

using namespace quillmere::render;

std::vector<unsigned char> bytesOf(const StateChunk& chunk) {
    return {chunk.begin(), chunk.end()};
}

TEST(Preset, RawChunkIsClampedLikeSetChunk) {
    const auto params = parsePreset(bytesOf(encodeStateChunk({-0.25f, 1.5f, 0.3f, -0.0f, 1.0f})));
    EXPECT_EQ(params[0], 0.0f);
    EXPECT_EQ(params[1], 1.0f);
    EXPECT_EQ(params[2], 0.3f);
    EXPECT_TRUE(std::signbit(params[3]));  // negative zero is kept
    EXPECT_EQ(params[4], 1.0f);
}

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

std::vector<unsigned char> fxck(std::vector<float> values, uint32_t count) {
    std::vector<unsigned char> b = {'C', 'c', 'n', 'K', 0,   0,   0,   0,   'F', 'x', 'C', 'k',
                                    0,   0,   0,   1,   'q', 'l', 'm', 'r', 0,   0,   0,   1};
    for (int s = 24; s >= 0; s -= 8) b.push_back((count >> s) & 0xFF);
    b.resize(b.size() + 28, 0);
    for (float v : values) {
        const uint32_t bits = std::bit_cast<uint32_t>(v);
        for (int s = 24; s >= 0; s -= 8) b.push_back((bits >> s) & 0xFF);
    }
    b[7] = static_cast<unsigned char>(b.size() - 8);
    return b;
}

TEST(Preset, ParameterFxpReadsBigEndianFloatsAndClamps) {
    EXPECT_EQ(parsePreset(fxck({0.125f, 0.75f, 2.0f, -1.0f, 0.5f}, 5)),
              (ParameterSet{0.125f, 0.75f, 1.0f, 0.0f, 0.5f}));
}

struct BadPreset {
    const char* name;
    std::vector<unsigned char> bytes;
    std::string message;
};

void PrintTo(const BadPreset& c, std::ostream* os) {
    *os << c.name;
}

class PresetErrors : public ::testing::TestWithParam<BadPreset> {};

TEST_P(PresetErrors, AreRejectedWithTheReason) {
    try {
        parsePreset(GetParam().bytes);
        FAIL() << "accepted";
    } catch (const PresetError& e) {
        EXPECT_EQ(std::string(e.what()).substr(0, GetParam().message.size()), GetParam().message)
            << e.what();
    }
}

std::vector<unsigned char> cut(std::vector<unsigned char> b, std::size_t n) {
    b.resize(n);
    return b;
}

std::vector<unsigned char> withByte(std::vector<unsigned char> b, std::size_t at, unsigned char v) {
    b[at] = v;
    return b;
}

const auto kGood = encodeFxp(kParamDefaults, "x");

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
                  "truncated preset: it ends before the parameter values"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillmere::testing
