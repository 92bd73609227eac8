// Parameters, display texts, the program name and the state chunk, through the host
// interface.
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "tests/plugin/plugin_host.hpp"

namespace quillmere::testing {
namespace {

using Values = std::array<float, 5>;
constexpr Values kDefaults = {0.5f, 0.5f, 0.5f, 0.5f, 1.0f};
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Builds the chunk without the plug-in's help: five 32-bit floats in order, least significant byte
// first. Shifting, unlike copying the float's memory, gives this order on any machine. 0.5f is
// 0x3F000000 and becomes 00 00 00 3F; 1.0f is 0x3F800000 and becomes 00 00 80 3F.
std::array<unsigned char, 20> chunkOf(const Values& values) {
    std::array<unsigned char, 20> bytes{};
    for (int i = 0; i < 5; ++i) {
        const uint32_t bits = std::bit_cast<uint32_t>(values[i]);
        for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<unsigned char>(bits >> (8 * b));
    }
    return bytes;
}

// ---- Parameters -------------------------------------------------------------------------------

TEST(Parameters, AreStoredUnclampedAndReadBackExactly) {
    PluginInstance plugin;
    // Out of range on both sides, a value that binary cannot hold exactly, the smallest denormal
    // and a negative zero. Clamping, rounding through text or flushing denormals to zero would
    // each change at least one of them.
    const Values stored = {-0.5f, 1.5f, 0.3f, 1e-45f, -0.0f};
    for (int i = 0; i < 5; ++i) plugin.setParameter(i, stored[i]);
    const Values read = plugin.parameters();
    for (int i = 0; i < 5; ++i) {
        // Bits are compared because -0.0f == 0.0f is true and a lost sign would pass unseen.
        EXPECT_EQ(std::bit_cast<uint32_t>(read[i]), std::bit_cast<uint32_t>(stored[i])) << i;
    }
}

class ParameterOutOfRange : public ::testing::TestWithParam<int32_t> {};

TEST_P(ParameterOutOfRange, IsIgnoredAndReadsAsZero) {
    PluginInstance plugin;
    plugin.setParameter(GetParam(), 0.3f);
    EXPECT_EQ(plugin.parameters(), kDefaults);
    // No parameter has 0.0 as its default, so a read that landed on an existing one could not give
    // this answer.
    EXPECT_EQ(plugin.getParameter(GetParam()), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Indices, ParameterOutOfRange,
                         ::testing::Values(5, 6, -1, 1000000, INT_MAX, INT_MIN));

// ---- Display texts ------------------------------------------------------------------------------

struct DisplayCase {
    float value;
    // At most eight characters, cut and not rounded: 0.7f is stored as about 0.69999999 and shows
    // "0.699999". The point counts as one of the eight, so more digits before it leave fewer
    // after: 12.5 gives "12.50000", and 1234567 keeps only the point, "1234567.".
    const char* text;
};
std::ostream& operator<<(std::ostream& os, const DisplayCase& c) {
    return os << c.value << " -> \"" << c.text << '"';
}

class DisplayText : public ::testing::TestWithParam<DisplayCase> {};

// One text serves all five indices: no parameter has a scale of its own in its display. Values
// such as 1234567 get there because setParameter stores without clamping.
TEST_P(DisplayText, ShowsTheValueOfEveryParameter) {
    PluginInstance plugin;
    for (int32_t index = 0; index < 5; ++index) {
        plugin.setParameter(index, GetParam().value);
        HostText text;
        EXPECT_EQ(plugin.dispatch(effGetParamDisplay, index, 0, text.data()), 0);
        std::string why;
        EXPECT_TRUE(text.holds(GetParam().text, 8, &why)) << "index " << index << ": " << why;
    }
}

// A minus sign takes one of the eight places, so positive values fit with up to seven integer
// digits and negative ones with up to six: 9999999 shows "9999999.", -9999999 shows "Huge!". The
// sign depends on the value being below zero and not on the sign bit: -1e-30f gives "-0.00000"
// though its visible digits are all 0, while -0.0f and -kNaN show no sign.
INSTANTIATE_TEST_SUITE_P(
    Values, DisplayText,
    ::testing::Values(
        DisplayCase{0.0f, "0.000000"}, DisplayCase{0.5f, "0.500000"},
        DisplayCase{0.25f, "0.250000"}, DisplayCase{0.7f, "0.699999"},
        DisplayCase{0.3f, "0.300000"}, DisplayCase{1.0f, "1.000000"},
        DisplayCase{0.99999994f, "0.999999"}, DisplayCase{1e-6f, "0.000000"},
        DisplayCase{1.5e-6f, "0.000001"}, DisplayCase{0.123456789f, "0.123456"},
        DisplayCase{-0.0f, "0.000000"}, DisplayCase{1e-30f, "0.000000"},
        DisplayCase{-1e-30f, "-0.00000"}, DisplayCase{12.5f, "12.50000"},
        DisplayCase{-0.5f, "-0.50000"}, DisplayCase{-1.5f, "-1.50000"},
        DisplayCase{123.25f, "123.2500"}, DisplayCase{1234567.0f, "1234567."},
        DisplayCase{9999999.0f, "9999999."}, DisplayCase{-999999.0f, "-999999."},
        DisplayCase{-123456.5f, "-123456."},
        // Integer parts that do not fit beside the point (and the sign) show as "Huge!".
        DisplayCase{10000000.0f, "Huge!"}, DisplayCase{12345678.0f, "Huge!"},
        DisplayCase{99999999.0f, "Huge!"}, DisplayCase{1e8f, "Huge!"},
        DisplayCase{-1000000.0f, "Huge!"}, DisplayCase{-9999999.0f, "Huge!"},
        DisplayCase{-1e7f, "Huge!"}, DisplayCase{3.4e38f, "Huge!"}, DisplayCase{kInf, "Huge!"},
        DisplayCase{-kInf, "Huge!"}, DisplayCase{kNaN, "NaN"}, DisplayCase{-kNaN, "NaN"}));

// ---- Program name ---------------------------------------------------------------------------

struct NameCase {
    const char* what;
    // A std::string can hold the closing NUL as a counted character, so size() covers all the
    // bytes the host hands over, terminator included where there is one.
    std::string given;
    std::string kept;
};
std::ostream& operator<<(std::ostream& os, const NameCase& c) {
    return os << c.what;
}

class ProgramName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ProgramName, IsCutAfter24Characters) {
    PluginInstance plugin;
    // The host's text lies in storage of exactly its own length: a copy that read past the
    // 24th character of an unterminated text would read outside it.
    const std::string& given = GetParam().given;
    auto hostText = std::make_unique<char[]>(given.size());
    std::memcpy(hostText.get(), given.data(), given.size());
    EXPECT_EQ(plugin.dispatch(effSetProgramName, 0, 0, hostText.get()), 0);
    HostText name;
    EXPECT_EQ(plugin.dispatch(effGetProgramName, 0, 0, name.data()), 0);
    std::string why;
    EXPECT_TRUE(name.holds(GetParam().kept, 24, &why)) << why;
}

// "Hiss" with length 5 is four letters and the NUL; 31 is 30 characters and the NUL, of which the
// first 24, "a" to "x", are kept. The last case is built without a length, so it has 24 letters
// and no NUL: there the plug-in must stop by counting.
INSTANTIATE_TEST_SUITE_P(
    Names, ProgramName,
    ::testing::Values(NameCase{"short", std::string("Hiss", 5), "Hiss"},
                      NameCase{"empty", std::string("", 1), ""},
                      NameCase{"exactly 24", std::string("abcdefghijklmnopqrstuvwx", 25),
                               "abcdefghijklmnopqrstuvwx"},
                      NameCase{"30 characters", std::string("abcdefghijklmnopqrstuvwxyz0123", 31),
                               "abcdefghijklmnopqrstuvwx"},
                      NameCase{"24 unterminated", std::string("ABCDEFGHIJKLMNOPQRSTUVWX"),
                               "ABCDEFGHIJKLMNOPQRSTUVWX"}));

TEST(ProgramNames, AShortNameReplacesALongOneEntirely) {
    PluginInstance plugin;
    // 26 characters, so it is stored cut to 24 and fills the whole field. "Pop" then has to clear
    // the 21 bytes behind it, or the rest of the old name would remain.
    char longName[] = "A rather long program name";
    char shortName[] = "Pop";
    plugin.dispatch(effSetProgramName, 0, 0, longName);
    plugin.dispatch(effSetProgramName, 0, 0, shortName);
    HostText name;
    plugin.dispatch(effGetProgramName, 0, 0, name.data());
    std::string why;
    EXPECT_TRUE(name.holds("Pop", 24, &why)) << why;
}

// ---- Chunk --------------------------------------------------------------------------------------

class ChunkKind : public ::testing::TestWithParam<int32_t /*index: 0 bank, 1 program*/> {};

TEST_P(ChunkKind, OfANewPluginHoldsTheDefaults) {
    PluginInstance plugin;
    // Receives the address of the plug-in's own data, while the answer gives the size. The test
    // neither allocates nor frees that memory.
    void* data = nullptr;
    EXPECT_EQ(plugin.dispatch(effGetChunk, GetParam(), 0, &data), 20);
    ASSERT_NE(data, nullptr);
    // Written out and not taken from chunkOf, so a wrong byte order in that helper cannot hide the
    // same one in the plug-in: four times 0.5f, then 1.0f.
    const unsigned char expected[20] = {0, 0,    0, 0x3F, 0, 0,    0, 0x3F, 0,    0,
                                        0, 0x3F, 0, 0,    0, 0x3F, 0, 0,    0x80, 0x3F};
    EXPECT_EQ(std::memcmp(data, expected, 20), 0);
}

TEST_P(ChunkKind, LoadingClampsAndSavingGivesTheStoredValues) {
    PluginInstance plugin;
    auto chunk = chunkOf({-0.25f, 1.5f, 0.3f, 0.0f, 1.0f});
    EXPECT_EQ(plugin.dispatch(effSetChunk, GetParam(), 20, chunk.data()), 0);
    EXPECT_EQ(plugin.parameters(), (Values{0.0f, 1.0f, 0.3f, 0.0f, 1.0f}));
    void* data = nullptr;
    EXPECT_EQ(plugin.dispatch(effGetChunk, GetParam(), 0, &data), 20);
    ASSERT_NE(data, nullptr);
    const auto expected = chunkOf({0.0f, 1.0f, 0.3f, 0.0f, 1.0f});
    EXPECT_EQ(std::memcmp(data, expected.data(), 20), 0);
}

INSTANTIATE_TEST_SUITE_P(BankAndProgram, ChunkKind, ::testing::Values(0, 1));

struct ClampCase {
    float given;
    float stored;
};
std::ostream& operator<<(std::ostream& os, const ClampCase& c) {
    return os << c.given << " -> " << c.stored;
}

class ChunkClamp : public ::testing::TestWithParam<ClampCase> {};

TEST_P(ChunkClamp, StoresEachValueLimitedToTheUnitRange) {
    for (int index = 0; index < 5; ++index) {
        PluginInstance plugin;
        // 0.25 is no parameter's default, so the four values beside the case show that they were
        // loaded and not left alone.
        Values given = {0.25f, 0.25f, 0.25f, 0.25f, 0.25f};
        given[index] = GetParam().given;
        auto chunk = chunkOf(given);
        EXPECT_EQ(plugin.dispatch(effSetChunk, 0, 20, chunk.data()), 0);
        const Values stored = plugin.parameters();
        for (int i = 0; i < 5; ++i) {
            const float want = i == index ? GetParam().stored : 0.25f;
            // A NaN is unequal to itself and -0.0f equals 0.0f, so only comparing bits can check
            // these two cases.
            EXPECT_EQ(std::bit_cast<uint32_t>(stored[i]), std::bit_cast<uint32_t>(want))
                << "value " << i << " with the case at " << index;
        }
    }
}

// Values neither below 0 nor above 1 keep their bits. That includes -0.0f, which is not less than
// 0, and NaN, for which both comparisons are false; a clamp rewritten with other comparisons may
// change either. -1e-45f, the smallest step below zero, becomes 0.0f.
INSTANTIATE_TEST_SUITE_P(Values, ChunkClamp,
                         ::testing::Values(ClampCase{-0.25f, 0.0f}, ClampCase{1.5f, 1.0f},
                                           ClampCase{0.3f, 0.3f}, ClampCase{0.0f, 0.0f},
                                           ClampCase{-0.0f, -0.0f}, ClampCase{1.0f, 1.0f},
                                           ClampCase{1.0000001f, 1.0f}, ClampCase{-1e-45f, 0.0f},
                                           ClampCase{1e-45f, 1e-45f}, ClampCase{kInf, 1.0f},
                                           ClampCase{-kInf, 0.0f}, ClampCase{kNaN, kNaN}));

TEST(Chunk, ANaNIsStoredAndDisplayedAsNaN) {
    PluginInstance plugin;
    auto chunk = chunkOf({kNaN, 0.5f, 0.5f, 0.5f, 1.0f});
    plugin.dispatch(effSetChunk, 0, 20, chunk.data());
    EXPECT_TRUE(std::isnan(plugin.getParameter(0)));
    HostText text;
    plugin.dispatch(effGetParamDisplay, 0, 0, text.data());
    std::string why;
    EXPECT_TRUE(text.holds("NaN", 8, &why)) << why;
}

// Setting and saving do not clamp but loading does, so such a state does not survive a round trip:
// the 1.5 saved here would load as 1.0.
TEST(Chunk, SavesValuesSetOutOfRangeUnclamped) {
    PluginInstance plugin;
    plugin.setParameter(0, 1.5f);
    plugin.setParameter(3, -0.5f);
    EXPECT_EQ(plugin.chunk(), chunkOf({1.5f, 0.5f, 0.5f, -0.5f, 1.0f}));
}

TEST(Chunk, TwoSavesInARowHandOutTheSameBytes) {
    PluginInstance plugin;
    plugin.setParameter(4, 0.75f);
    void* first = nullptr;
    ASSERT_EQ(plugin.dispatch(effGetChunk, 0, 0, &first), 20);
    const auto expected = chunkOf({0.5f, 0.5f, 0.5f, 0.5f, 0.75f});
    EXPECT_EQ(std::memcmp(first, expected.data(), 20), 0);
    void* second = nullptr;
    ASSERT_EQ(plugin.dispatch(effGetChunk, 1, 0, &second), 20);
    EXPECT_EQ(std::memcmp(second, expected.data(), 20), 0);
    // The first pointer is read again after the second save, so it must still be readable then and
    // show the same bytes.
    EXPECT_EQ(std::memcmp(first, second, 20), 0);
}

TEST(Chunk, LoadingLeavesTheProgramNameAlone) {
    PluginInstance plugin;
    char name[] = "Kept";
    plugin.dispatch(effSetProgramName, 0, 0, name);
    auto chunk = chunkOf({0.1f, 0.2f, 0.3f, 0.4f, 0.6f});
    plugin.dispatch(effSetChunk, 0, 20, chunk.data());
    HostText text;
    plugin.dispatch(effGetProgramName, 0, 0, text.data());
    std::string why;
    EXPECT_TRUE(text.holds("Kept", 24, &why)) << why;
}

// A chunk given with fewer than 20 bytes is ignored without reading it. The bytes lie in
// storage of exactly the size given, so any read beyond it is an error of its own.
class ShortChunk : public ::testing::TestWithParam<intptr_t> {};

TEST_P(ShortChunk, IsIgnored) {
    PluginInstance plugin;
    const auto full = chunkOf({0.1f, 0.2f, 0.3f, 0.4f, 0.6f});
    // Cast to size_t, a size of -1 would become the largest value there is and the allocation
    // would fail. An array of 0 elements still has a non-null address, so the size and not the
    // pointer must make the plug-in refuse.
    const std::size_t size = GetParam() > 0 ? static_cast<std::size_t>(GetParam()) : 0;
    auto bytes = std::make_unique<unsigned char[]>(size);
    std::memcpy(bytes.get(), full.data(), std::min<std::size_t>(size, 20));
    EXPECT_EQ(plugin.dispatch(effSetChunk, 0, GetParam(), bytes.get()), 0);
    EXPECT_EQ(plugin.parameters(), kDefaults);
}

// The most negative size a host can send: below 32 bits' range with 64-bit pointers.
constexpr intptr_t kMostNegativeSize = sizeof(intptr_t) > sizeof(int32_t)
                                           ? static_cast<intptr_t>(INT64_C(-2147483648) - 5)
                                           : std::numeric_limits<intptr_t>::min();

// 19 is one byte short of the format. With 64-bit pointers kMostNegativeSize is -2147483653, whose
// low 32 bits read as 2147483643: a plug-in that narrowed the size before comparing it with 20
// would take the chunk as long enough.
INSTANTIATE_TEST_SUITE_P(Sizes, ShortChunk,
                         ::testing::Values(0, 1, 4, 16, 19, -1, -20, kMostNegativeSize));

class LongChunk : public ::testing::TestWithParam<intptr_t> {};

TEST_P(LongChunk, AppliesItsFirst20Bytes) {
    PluginInstance plugin;
    std::vector<unsigned char> bytes(64, 0x7F);  // after the chunk: NaNs that must not count
    const auto chunk = chunkOf({0.1f, 0.2f, 0.3f, 0.4f, 0.6f});
    std::memcpy(bytes.data(), chunk.data(), 20);
    // Storage of the largest size cannot be made, so 64 bytes take its place while the dispatcher
    // is still told the full number.
    const std::size_t size = std::min<std::size_t>(static_cast<std::size_t>(GetParam()), 64);
    // Only `size` bytes exist as far as any overread check is concerned.
    auto exact = std::make_unique<unsigned char[]>(size);
    std::memcpy(exact.get(), bytes.data(), size);
    EXPECT_EQ(plugin.dispatch(effSetChunk, 0, GetParam(), exact.get()), 0);
    EXPECT_EQ(plugin.parameters(), (Values{0.1f, 0.2f, 0.3f, 0.4f, 0.6f}));
}

// The largest size a host can send (beyond 32 bits with 64-bit pointers) still reads just
// the 20 bytes of the format.
constexpr intptr_t kLargestSize = sizeof(intptr_t) > sizeof(int32_t)
                                      ? static_cast<intptr_t>(INT64_C(1) << 40)
                                      : std::numeric_limits<intptr_t>::max();

// 20 is the smallest size accepted. With 64-bit pointers kLargestSize is 1 << 40, whose low 32
// bits are all zero, so a size narrowed to 32 bits would look like 0 and the chunk would be
// ignored.
INSTANTIATE_TEST_SUITE_P(Sizes, LongChunk, ::testing::Values(20, 21, 64, kLargestSize));

}  // namespace
}  // namespace quillmere::testing
