// The VST 2.4 layer on its own: the record an AudioEffectX fills, the routing of every
// opcode to the operation it names, the default answers, copyText and float2string.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "vst24/audio_effect.hpp"

namespace quillmere::testing {
namespace {

// An effect that notes which operation the dispatcher reached, and with what.
struct Probe : vst24::AudioEffectX {
    // The base gets no programs and three parameters. The flag belongs to the test and must
    // outlive the probe, because the destructor writes to it.
    explicit Probe(bool* destroyed = nullptr) : AudioEffectX(nullptr, 0, 3), destroyed(destroyed) {}
    ~Probe() override {
        if (destroyed != nullptr) *destroyed = true;
    }

    // Operation names in call order, joined by commas; empty means that no noting override ran.
    std::string reached;
    // -99 is a value no test sends, so an index or size that was never noted cannot pass for a
    // real argument.
    int32_t index = -99;
    const void* ptr = nullptr;
    int32_t size = -99;
    bool preset = false;
    bool* destroyed;

    // The names accumulate, but index and ptr keep only the last call's arguments: after suspend
    // and resume, reached is "suspend,resume" and the other two describe resume.
    void note(const char* what, int32_t i, const void* p) {
        reached += reached.empty() ? what : std::string(",") + what;
        index = i;
        ptr = p;
    }
    void open() noexcept override { note("open", 0, nullptr); }
    // Checks the order on the effClose path: the operation has to run while the object still
    // exists. Probes made without a flag skip the check.
    void close() noexcept override {
        if (destroyed != nullptr) {
            EXPECT_FALSE(*destroyed) << "close after destruction";
        }
        note("close", 0, nullptr);
    }
    void suspend() noexcept override { note("suspend", 0, nullptr); }
    void resume() noexcept override { note("resume", 0, nullptr); }
    // The frame count goes into index, where a test can read it back; the buffers are never
    // touched, so null ones will do.
    void processReplacing(float**, float**, int32_t frames) noexcept override {
        note("processReplacing", frames, nullptr);
    }
    void processDoubleReplacing(double**, double**, int32_t frames) noexcept override {
        note("processDoubleReplacing", frames, nullptr);
    }
    void setParameter(int32_t i, float) noexcept override { note("setParameter", i, nullptr); }
    // 0.625 is exact in binary, so tests can compare the returned float for equality.
    float getParameter(int32_t i) noexcept override {
        note("getParameter", i, nullptr);
        return 0.625f;
    }
    void setProgramName(const char* n) noexcept override { note("setProgramName", 0, n); }
    void idle() noexcept override { note("idle", 0, nullptr); }
    // Only the second integer is noted; that is the one the dispatcher has to fill from the host's
    // index.
    bool getProgramNameIndexed(int32_t, int32_t i, char* n) noexcept override {
        note("getProgramNameIndexed", i, n);
        return true;
    }
    void getProgramName(char* n) noexcept override { note("getProgramName", 0, n); }
    void getParameterLabel(int32_t i, char* t) noexcept override {
        note("getParameterLabel", i, t);
    }
    void getParameterDisplay(int32_t i, char* t) noexcept override {
        note("getParameterDisplay", i, t);
    }
    void getParameterName(int32_t i, char* t) noexcept override { note("getParameterName", i, t); }
    // The answer 17 is distinctive enough to show that the return value travels back through the
    // dispatcher. Nothing is stored through d, so a caller's pointer stays as it was.
    int32_t getChunk(void** d, bool isPreset) noexcept override {
        note("getChunk", 0, d);
        preset = isPreset;
        return 17;
    }
    // byteSize arrives as 32 bits although the host's value is an intptr_t; noting it in size lets
    // a test see how the dispatcher narrowed it.
    int32_t setChunk(void* d, int32_t byteSize, bool isPreset) noexcept override {
        note("setChunk", 0, d);
        size = byteSize;
        preset = isPreset;
        return 0;
    }
    bool getEffectName(char* t) noexcept override {
        note("getEffectName", 0, t);
        return true;
    }
    bool getVendorString(char* t) noexcept override {
        note("getVendorString", 0, t);
        return true;
    }
    // Answers false where its two neighbours answer true, so a dispatcher that returned 1 for
    // every text request would be caught.
    bool getProductString(char* t) noexcept override {
        note("getProductString", 0, t);
        return false;
    }
    int32_t getVendorVersion() noexcept override {
        note("getVendorVersion", 0, nullptr);
        return 77;
    }
    int32_t getPlugCategory() noexcept override {
        note("getPlugCategory", 0, nullptr);
        return 5;
    }
    // A negative answer, to show that the sign survives the widening to intptr_t.
    int32_t canDo(const char* t) noexcept override {
        note("canDo", 0, t);
        return -1;
    }

    // Goes through the function pointer in the record, as a host does, rather than calling a
    // member directly, so the whole dispatch path is under test.
    intptr_t send(int32_t opcode, int32_t i = 0, intptr_t value = 0, void* p = nullptr,
                  float opt = 0.0f) {
        return cEffect_.dispatcher(&cEffect_, opcode, i, value, p, opt);
    }
};

// An effect that overrides only what it must.
struct Bare : vst24::AudioEffectX {
    Bare(int32_t programs, int32_t params) : AudioEffectX(nullptr, programs, params) {}
    void processReplacing(float**, float**, int32_t) noexcept override {}
};

// Only the counts 2 and 7 come from the constructor arguments; no setter has run, so the other
// values are what the base class starts with.
TEST(Vst24Record, StartsWithTheBaseDefaults) {
    Bare bare(2, 7);
    const AEffect* e = bare.getAeffect();
    EXPECT_EQ(e->magic, kEffectMagic);
    EXPECT_EQ(e->numPrograms, 2);
    EXPECT_EQ(e->numParams, 7);
    EXPECT_EQ(e->numInputs, 1);
    EXPECT_EQ(e->numOutputs, 2);
    EXPECT_EQ(e->flags, effFlagsCanReplacing);
    EXPECT_EQ(e->version, 1);
    EXPECT_EQ(e->uniqueID, 0);
    EXPECT_EQ(e->initialDelay, 0);
    EXPECT_EQ(e->ioRatio, 1.0f);
    EXPECT_EQ(e->object, &bare);
    EXPECT_EQ(bare.getSampleRate(), 44100.0f);
    EXPECT_EQ(bare.getBlockSize(), 1024);
}

// Each flag setter must change its own bit alone. The flags go from 0x10 to 0x1030 with double
// processing and chunks on, then to 0x1000 once replacing and chunks are off. The pointer e sees
// this without being fetched again, because it points at the live record.
TEST(Vst24Record, SettersWriteTheRecord) {
    Probe probe;
    probe.setNumInputs(2);
    probe.setNumOutputs(6);
    probe.setUniqueID(0x41424344);
    probe.canDoubleReplacing(true);
    probe.programsAreChunks(true);
    const AEffect* e = probe.getAeffect();
    EXPECT_EQ(e->numInputs, 2);
    EXPECT_EQ(e->numOutputs, 6);
    EXPECT_EQ(e->uniqueID, 0x41424344);
    EXPECT_EQ(e->flags, effFlagsCanReplacing | effFlagsCanDoubleReplacing | effFlagsProgramChunks);
    probe.canProcessReplacing(false);
    probe.programsAreChunks(false);
    EXPECT_EQ(e->flags, effFlagsCanDoubleReplacing);
}

// Every call passes a different number, so an index left over from the call before cannot satisfy
// the next check.
TEST(Vst24Record, FunctionPointersReachTheOperations) {
    Probe probe;
    AEffect* e = probe.getAeffect();
    e->processReplacing(e, nullptr, nullptr, 11);
    EXPECT_EQ(probe.index, 11);
    e->processDoubleReplacing(e, nullptr, nullptr, 12);
    EXPECT_EQ(probe.index, 12);
    e->setParameter(e, 2, 0.5f);
    EXPECT_EQ(probe.index, 2);
    EXPECT_EQ(e->getParameter(e, 1), 0.625f);
    EXPECT_EQ(probe.index, 1);
    e->process(e, nullptr, nullptr, 5);  // deprecated: the empty default
    EXPECT_EQ(probe.reached, "processReplacing,processDoubleReplacing,setParameter,getParameter");
}

// One opcode sent with one index. An empty reached means the dispatcher must answer without
// running any override that Probe notes.
struct RouteCase {
    int32_t opcode;
    int32_t index;
    const char* reached;
    intptr_t answer;
};
// GoogleTest prints a failing parameter with this operator, found through the namespace of
// RouteCase.
std::ostream& operator<<(std::ostream& os, const RouteCase& c) {
    return os << "opcode " << c.opcode << " -> " << c.reached;
}

class Vst24Route : public ::testing::TestWithParam<RouteCase> {};

TEST_P(Vst24Route, ReachesTheNamedOperationWithTheHostsArguments) {
    Probe probe;
    // Stands in for whatever the opcode's pointer means, even the void** of effGetChunk; that
    // works because Probe notes the address and does not write through it.
    char buffer[80] = {};
    EXPECT_EQ(probe.send(GetParam().opcode, GetParam().index, 0, buffer), GetParam().answer);
    EXPECT_EQ(probe.reached, GetParam().reached);
    // Index 0 proves nothing, since operations without an index note 0 as well. An opcode that
    // reaches nothing leaves -99 behind, as effCanBeAutomated does when sent with 3.
    if (GetParam().index != 0 && !probe.reached.empty()) {
        EXPECT_EQ(probe.index, GetParam().index);
    }
    // Operations that take no pointer note null and are exempt here.
    if (probe.ptr != nullptr) {
        EXPECT_EQ(probe.ptr, buffer);
    }
}

// The index -4 must arrive unchanged: the dispatcher leaves range checks to the effect. Opcode
// 12345 covers the unknown case, which answers 0. effClose cannot join this table, because it
// deletes the effect and the probe here lives on the stack.
INSTANTIATE_TEST_SUITE_P(
    Opcodes, Vst24Route,
    ::testing::Values(RouteCase{effOpen, 0, "open", 0},
                      RouteCase{effSetProgramName, 0, "setProgramName", 0},
                      RouteCase{effGetProgramName, 0, "getProgramName", 0},
                      RouteCase{effGetProgramNameIndexed, 3, "getProgramNameIndexed", 1},
                      RouteCase{effEditIdle, 0, "idle", 0},
                      RouteCase{effGetParamLabel, 2, "getParameterLabel", 0},
                      RouteCase{effGetParamDisplay, -4, "getParameterDisplay", 0},
                      RouteCase{effGetParamName, 1, "getParameterName", 0},
                      RouteCase{effGetChunk, 0, "getChunk", 17},
                      RouteCase{effSetChunk, 0, "setChunk", 0},
                      RouteCase{effGetPlugCategory, 0, "getPlugCategory", 5},
                      RouteCase{effGetEffectName, 0, "getEffectName", 1},
                      RouteCase{effGetVendorString, 0, "getVendorString", 1},
                      RouteCase{effGetProductString, 0, "getProductString", 0},
                      RouteCase{effGetVendorVersion, 0, "getVendorVersion", 77},
                      RouteCase{effCanDo, 0, "canDo", -1}, RouteCase{effCanBeAutomated, 3, "", 1},
                      RouteCase{effString2Parameter, 0, "", 0}, RouteCase{effGetTailSize, 0, "", 0},
                      RouteCase{effGetVstVersion, 0, "", 2400},
                      RouteCase{effProcessEvents, 0, "", 0}, RouteCase{effSetBypass, 0, "", 0},
                      RouteCase{effEditFirst, 0, "", 0}, RouteCase{effEditLast, 0, "", 0},
                      RouteCase{effGetProgram, 0, "", 0}, RouteCase{effStartProcess, 0, "", 0},
                      RouteCase{effSetProcessPrecision, 0, "", 0}, RouteCase{12345, 0, "", 0}));

TEST(Vst24Dispatcher, ChunkFlagsAndSizesComeFromIndexAndValue) {
    Probe probe;
    unsigned char bytes[20] = {};
    void* data = nullptr;
    // Any nonzero index means a single preset: 1 here and 3 below both give true. The 0 in between
    // shows that the flag follows each call instead of sticking.
    EXPECT_EQ(probe.send(effGetChunk, 1, 0, &data), 17);
    EXPECT_TRUE(probe.preset);
    EXPECT_EQ(probe.send(effGetChunk, 0, 0, &data), 17);
    EXPECT_FALSE(probe.preset);
    probe.send(effSetChunk, 3, 20, bytes);
    EXPECT_TRUE(probe.preset);
    EXPECT_EQ(probe.size, 20);
    EXPECT_EQ(probe.ptr, bytes);
    // A size beyond 32 bits (only 64-bit hosts can send one) saturates, never wraps.
    if constexpr (sizeof(intptr_t) > sizeof(int32_t)) {
        // The low 32 bits of 1 << 40 are all zero, so plain truncation would give a size of 0,
        // while saturation gives 2147483647, or -2147483648 for the negated value. The cast is
        // needed on 32-bit targets, where the branch is discarded but still has to compile, this
        // being no template.
        constexpr intptr_t kBeyond = static_cast<intptr_t>(INT64_C(1) << 40);
        probe.send(effSetChunk, 0, kBeyond, bytes);
        EXPECT_EQ(probe.size, std::numeric_limits<int32_t>::max());
        probe.send(effSetChunk, 0, -kBeyond, bytes);
        EXPECT_EQ(probe.size, std::numeric_limits<int32_t>::min());
    }
}

// Value 0 suspends and any other value resumes. The second resume is passed on too, so the
// dispatcher does not filter repeated requests.
TEST(Vst24Dispatcher, MainsChangedSuspendsAndResumes) {
    Probe probe;
    probe.send(effMainsChanged, 0, 0);
    probe.send(effMainsChanged, 0, 1);
    probe.send(effMainsChanged, 0, 7);
    EXPECT_EQ(probe.reached, "suspend,resume,resume");
}

// The rate travels in the float argument and the block size in value. Probe overrides neither
// setter, so the base class stores both, and the empty reached shows that no suspend or resume
// comes with them.
TEST(Vst24Dispatcher, SampleRateAndBlockSizeAreStored) {
    Probe probe;
    EXPECT_EQ(probe.send(effSetSampleRate, 0, 0, nullptr, 96000.0f), 0);
    EXPECT_EQ(probe.send(effSetBlockSize, 0, 256), 0);
    EXPECT_EQ(probe.getSampleRate(), 96000.0f);
    EXPECT_EQ(probe.getBlockSize(), 256);
    EXPECT_EQ(probe.reached, "");
}

// With three programs the valid numbers are 0 to 2. Requests outside are ignored, not clamped:
// clamping -1 would select program 0, yet the answer stays 2.
TEST(Vst24Dispatcher, SetProgramKeepsWithinTheProgramCount) {
    Bare effect(3, 1);
    AEffect* e = effect.getAeffect();
    e->dispatcher(e, effSetProgram, 0, 2, nullptr, 0.0f);
    EXPECT_EQ(e->dispatcher(e, effGetProgram, 0, 0, nullptr, 0.0f), 2);
    e->dispatcher(e, effSetProgram, 0, 3, nullptr, 0.0f);
    e->dispatcher(e, effSetProgram, 0, -1, nullptr, 0.0f);
    EXPECT_EQ(e->dispatcher(e, effGetProgram, 0, 0, nullptr, 0.0f), 2);
}

TEST(Vst24Dispatcher, CloseRunsCloseThenDeletesAndAnswersOne) {
    bool destroyed = false;
    // Must be allocated with new and not deleted here, since effClose deletes it. After that call
    // probe and e dangle, and only the flag may be read.
    auto* probe = new Probe(&destroyed);
    AEffect* e = probe->getAeffect();
    EXPECT_EQ(e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f), 1);
    EXPECT_TRUE(destroyed);
}

TEST(Vst24Dispatcher, ABareEffectGivesTheDefaultAnswers) {
    Bare bare(0, 1);
    AEffect* e = bare.getAeffect();
    char text[80];
    // The fill makes a stray write visible: the last check finds the first byte still 'z' after
    // the default answers.
    std::memset(text, 'z', sizeof text);
    EXPECT_EQ(e->dispatcher(e, effGetEffectName, 0, 0, text, 0.0f), 0);
    EXPECT_EQ(e->dispatcher(e, effGetPlugCategory, 0, 0, nullptr, 0.0f), kPlugCategUnknown);
    EXPECT_EQ(e->dispatcher(e, effGetVendorVersion, 0, 0, nullptr, 0.0f), 0);
    EXPECT_EQ(e->dispatcher(e, effCanDo, 0, 0, text, 0.0f), 0);
    // Starts at a known non-null address, so a default getChunk that stored anything, even null,
    // would show.
    void* data = &text;
    EXPECT_EQ(e->dispatcher(e, effGetChunk, 0, 0, &data, 0.0f), 0);
    EXPECT_EQ(data, &text);
    EXPECT_EQ(e->getParameter(e, 0), 0.0f);
    EXPECT_EQ(text[0], 'z');
}

// ---- copyText ---------------------------------------------------------------------------------

TEST(Vst24CopyText, CutsAtTheLimitAndFillsWithNuls) {
    // Twelve bytes leave a guard zone. With limit 8, copyText writes nine bytes, the text padded
    // with NULs plus a terminator, and the last three stay 'q'. The destination therefore needs
    // limit + 1 bytes. memcmp is used because a string comparison would stop at the first NUL.
    char buffer[12];
    std::memset(buffer, 'q', sizeof buffer);
    vst24::copyText(buffer, "abcdefghijk", 8);
    EXPECT_EQ(std::memcmp(buffer, "abcdefgh\0qqq", 12), 0);
    std::memset(buffer, 'q', sizeof buffer);
    vst24::copyText(buffer, "ab", 8);
    EXPECT_EQ(std::memcmp(buffer, "ab\0\0\0\0\0\0\0qqq", 12), 0);
    std::memset(buffer, 'q', sizeof buffer);
    // A null source counts as empty text: limit 3 gives four NULs and leaves eight bytes alone.
    vst24::copyText(buffer, nullptr, 3);
    EXPECT_EQ(std::memcmp(buffer, "\0\0\0\0qqqqqqqq", 12), 0);
    vst24::copyText(nullptr, "ab", 8);  // nothing to write into, nothing written
}

// ---- float2string -----------------------------------------------------------------------------

std::string display(float value) {
    // Eight characters and the terminator. The 'z' fill exposes a missing NUL, and strnlen keeps
    // the copy inside the buffer even then.
    char text[9];
    std::memset(text, 'z', sizeof text);
    vst24::float2string(value, text, 8);
    EXPECT_EQ(text[8], '\0');
    return std::string(text, strnlen(text, 8));
}

// Within 0 ... 1 the format reduces to "0." and the six-digit integer part of v * 1e6.
std::string unitRangeText(float value) {
    if (value == 1.0f) return "1.000000";
    const double m = static_cast<double>(value) * 1000000.0;
    char text[16];
    std::snprintf(text, sizeof text, "0.%06d", static_cast<int>(m));
    return text;
}

TEST(Vst24Float2String, MatchesTheUnitRangeRuleAcrossAllFloatsSampled) {
    // Every 257th float from 0 up to 1 (a stride prime to every digit pattern), and the
    // neighbours of each v * 1e6 integer boundary below 1000.
    int mismatches = 0;
    // The bit patterns of non-negative floats sort in the same order as their values, so counting
    // up from 0 to this pattern walks from 0 to 1, subnormals included.
    const uint32_t one = std::bit_cast<uint32_t>(1.0f);
    auto check = [&](uint32_t bits) {
        const float v = std::bit_cast<float>(bits);
        // The counter goes up only on a mismatch, and only the first five are reported, so a
        // broken format does not flood the log with millions of lines.
        if (display(v) != unitRangeText(v) && ++mismatches <= 5) {
            ADD_FAILURE() << "value " << v << " (bits " << bits << "): " << display(v)
                          << " instead of " << unitRangeText(v);
        }
    };
    for (uint32_t bits = 0; bits <= one; bits += 257) check(bits);
    // The stride of 257 does not divide this pattern, so the loop steps past 1.0 and it needs a
    // check of its own.
    check(one);
    for (int k = 1; k < 1000; ++k) {
        const uint32_t bits = std::bit_cast<uint32_t>(static_cast<float>(k) / 1e6f);
        // Seven neighbouring floats around k / 1e6, where the last digit flips: for k = 5, those
        // below the boundary must read "0.000004" and those from it on "0.000005".
        for (uint32_t d = bits - 3; d <= bits + 3; ++d) check(d);
    }
    EXPECT_EQ(mismatches, 0);
}

// Signs, large values and a subnormal must all give exactly eight characters. 1234567 has room
// only for its digits and the point, while a small value is padded with decimals.
TEST(Vst24Float2String, EveryFiniteTextFillsTheLimit) {
    for (float v : {-9.75f, -999999.9f, 0.001f, 7.0f, 99.5f, 1234567.0f, 5e6f, -3e5f, 1e-40f}) {
        EXPECT_EQ(display(v).size(), 8u) << v << " gave " << display(v);
    }
}

// The limit counts sign, digits and point. At 4, -12 just fits as "-12.", but -123 leaves no room
// for the point and becomes "Huge". The bytes after the terminator stay 'z', so limit + 1 bytes
// are written, and the 13-byte buffer exactly fits limit 12.
TEST(Vst24Float2String, OtherLimitsFollowTheSameRule) {
    char text[13];
    std::memset(text, 'z', sizeof text);
    vst24::float2string(0.5f, text, 4);
    EXPECT_EQ(std::memcmp(text, "0.50\0zzzz", 9), 0);
    vst24::float2string(-12.0f, text, 4);
    EXPECT_EQ(std::string(text), "-12.");
    vst24::float2string(-123.0f, text, 4);
    EXPECT_EQ(std::memcmp(text, "Huge\0", 5), 0);
    vst24::float2string(3.25f, text, 12);
    EXPECT_EQ(std::string(text), "3.2500000000");
    vst24::float2string(0.5f, nullptr, 8);  // no buffer, nothing written
}

}  // namespace
}  // namespace quillmere::testing
