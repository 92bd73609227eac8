/*
 * Pins the byte layout of an encoded parameter set and the range that decoding enforces, including
 * values that a plain comparison would miss or mishandle: negative zero, NaN and the infinities.
 */
#include "engine/state_chunk.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace quillmere::testing {
namespace {

TEST(StateChunk, DefaultsAsLittleEndianFloats) {
    const StateChunk chunk = encodeStateChunk(kParamDefaults);
    // 0.5f is 0x3F000000 and 1.0f is 0x3F800000, so with the low byte first they read 0, 0, 0,
    // 0x3F and 0, 0, 0x80, 0x3F.
    const unsigned char expected[kStateChunkSize] = {0,    0, 0, 0x3F, 0,    0, 0, 0x3F, 0,   0, 0,
                                                     0x3F, 0, 0, 0,    0x3F, 0, 0, 0x80, 0x3F};
    EXPECT_EQ(std::memcmp(chunk.data(), expected, kStateChunkSize), 0);
}

TEST(StateChunk, LoadingClampsEachValue) {
    const ParameterSet stored = {-0.25f, 1.5f, 0.3f, 0.0f, 1.0f};
    const StateChunk chunk = encodeStateChunk(stored);
    const ParameterSet loaded = decodeStateChunk(chunk.data());
    EXPECT_EQ(loaded, (ParameterSet{0.0f, 1.0f, 0.3f, 0.0f, 1.0f}));
}

TEST(StateChunk, NegativeZeroAndNaNAreKept) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const StateChunk chunk = encodeStateChunk({-0.0f, nan, 0.5f, 0.5f, 1.0f});
    const ParameterSet loaded = decodeStateChunk(chunk.data());
    // Compared as bits, since -0.0f == 0.0f is true and would hide a lost sign.
    EXPECT_EQ(std::bit_cast<uint32_t>(loaded[0]), 0x80000000u);
    EXPECT_TRUE(std::isnan(loaded[1]));
    EXPECT_EQ(clampChunkValue(-std::numeric_limits<float>::infinity()), 0.0f);
    EXPECT_EQ(clampChunkValue(std::numeric_limits<float>::infinity()), 1.0f);
}

}  // namespace
}  // namespace quillmere::testing
