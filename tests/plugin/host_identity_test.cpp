// The plug-in as a host meets it: the entry, the record, the identity and capability
// answers, the text opcodes and the defaults of every other opcode.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "tests/plugin/plugin_host.hpp"

namespace quillmere::testing {
namespace {

// Each field is compared whole, so an extra bit in flags or a sixth parameter fails here just as a
// missing one does. The function pointers are only checked for being set.
TEST(PluginRecord, ShowsTheEffectsIdentity) {
    PluginInstance plugin;
    const AEffect* e = plugin.effect();
    // A null record ends the test here; an EXPECT would go on and read the fields through the null
    // pointer.
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->magic, 0x56737450);
    EXPECT_EQ(e->numInputs, 2);
    EXPECT_EQ(e->numOutputs, 2);
    EXPECT_EQ(e->numPrograms, 0);
    EXPECT_EQ(e->numParams, 5);
    EXPECT_EQ(e->flags, 0x1030);
    EXPECT_EQ(e->uniqueID, 0x716C6D72);
    EXPECT_EQ(e->initialDelay, 0);
    EXPECT_EQ(e->version, 1);
    EXPECT_NE(e->dispatcher, nullptr);
    EXPECT_NE(e->process, nullptr);
    EXPECT_NE(e->setParameter, nullptr);
    EXPECT_NE(e->getParameter, nullptr);
    EXPECT_NE(e->processReplacing, nullptr);
    EXPECT_NE(e->processDoubleReplacing, nullptr);
    EXPECT_NE(e->object, nullptr);
    EXPECT_EQ(e->user, nullptr);
}

// ---- The entry ------------------------------------------------------------------------------

struct HostCall {
    AEffect* effect;
    int32_t opcode, index;
    intptr_t value;
    void* ptr;
    float opt;
};
// The host callback is a plain function pointer with no room for a context, so the recorder talks
// to its test through these two globals. They outlive a test: whoever passes recordingHost must
// clear the calls and set the answer before calling the entry.
std::vector<HostCall> recordedCalls;
intptr_t recordedAnswer = 0;

intptr_t recordingHost(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                       float opt) {
    recordedCalls.push_back({effect, opcode, index, value, ptr, opt});
    return recordedAnswer;
}

class PluginEntry : public ::testing::TestWithParam<intptr_t> {};

// The entry is called directly, with recordingHost as the host, because the test chooses the
// version answer itself and gets no instance back for 0.
TEST_P(PluginEntry, AsksTheHostsVersionOnceAndCreatesOnlyForANonzeroAnswer) {
    recordedCalls.clear();
    recordedAnswer = GetParam();
    AEffect* e = pluginEntry()(recordingHost);
    ASSERT_EQ(recordedCalls.size(), 1u);
    // A reference into the vector: a further callback could move its storage, so the checks
    // through it all come before effClose below.
    const HostCall& call = recordedCalls[0];
    EXPECT_EQ(call.effect, nullptr);
    EXPECT_EQ(call.opcode, audioMasterVersion);
    EXPECT_EQ(call.index, 0);
    EXPECT_EQ(call.value, 0);
    EXPECT_EQ(call.ptr, nullptr);
    EXPECT_EQ(call.opt, 0.0f);
    if (GetParam() == 0) {
        EXPECT_EQ(e, nullptr);
    } else {
        ASSERT_NE(e, nullptr);
        // No wrapper owns this instance, so the test has to close it itself; e must not be used
        // after this line.
        EXPECT_EQ(e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f), 1);
        EXPECT_EQ(recordedCalls.size(), 1u) << "closing called the host";
    }
}

// The rule is "not zero" and not "at least some version": 1 lies far below 2400 and is accepted,
// and -1 would be refused by a signed test for greater than zero.
INSTANTIATE_TEST_SUITE_P(HostVersions, PluginEntry, ::testing::Values(0, 1, 2400, -1));

TEST(PluginEntryNames, MainIsTheSameEntryAsVSTPluginMain) {
    void* entry = pluginSymbol("VSTPluginMain");
    // Without this check two missing names would both come back null and compare equal below.
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(pluginSymbol("main"), entry);
}

TEST(PluginEntryNames, InternalSymbolsAreNotExported) {
    // The engine's constructor and the creation function exist inside the library, hidden.
    EXPECT_EQ(pluginSymbol("_ZN9quillmere16ProcessingEngineC1Ev"), nullptr);
    // Names mangled by the Itanium C++ ABI carry the namespace and the parameter types. After a
    // rename or a changed parameter list the old string finds nothing even if the new symbol is
    // exported, so these strings have to follow such changes.
    EXPECT_EQ(pluginSymbol("_ZN9quillmere20createEffectInstanceEPFlP7AEffectiilPvfE"), nullptr);
    EXPECT_EQ(pluginSymbol("_ZN5vst2412float2stringEfPci"), nullptr);
}

TEST(PluginEntryNames, ANullHostCallbackGetsNull) {
    EXPECT_EQ(pluginEntry()(nullptr), nullptr);
}

// ---- Lifecycle -------------------------------------------------------------------------------

TEST(PluginLifecycle, CloseAnswersOneAndCallsNothingOnTheHost) {
    // Many instances in a row: each must be freed entirely (the leak check watches).
    const int callsBefore = versionHostCalls();
    for (int i = 0; i < 50; ++i) {
        PluginInstance plugin;
        plugin.setParameter(0, 0.25f);
        (void)plugin.chunk();
        EXPECT_EQ(plugin.close(), 1);
    }
    // The counter runs on across instances, so only the difference counts: 50 instances with one
    // version query each give 50, and a single callback from setting, saving or closing would make
    // it 51.
    EXPECT_EQ(versionHostCalls() - callsBefore, 50) << "only the version query reaches the host";
}

// Checks both directions: changes to the first must not appear in the second, then a chunk loaded
// into the second must not disturb the first.
TEST(PluginLifecycle, TwoInstancesAreIndependent) {
    PluginInstance first;
    PluginInstance second;
    ASSERT_NE(first.effect(), second.effect());
    ASSERT_NE(first.effect()->object, second.effect()->object);
    first.setParameter(1, 0.125f);
    char name[] = "First only";
    first.dispatch(effSetProgramName, 0, 0, name);
    EXPECT_EQ(second.parameters(), (std::array<float, 5>{0.5f, 0.5f, 0.5f, 0.5f, 1.0f}));
    EXPECT_EQ(first.getParameter(1), 0.125f);
    HostText text;
    second.dispatch(effGetProgramName, 0, 0, text.data());
    std::string why;
    EXPECT_TRUE(text.holds("Default", 24, &why)) << why;

    std::array<unsigned char, 20> chunk{};
    const float quarter = 0.25f;
    for (int i = 0; i < 5; ++i) std::memcpy(chunk.data() + 4 * i, &quarter, 4);
    second.dispatch(effSetChunk, 0, 20, chunk.data());
    // Index 1 still has its 0.125; a chunk that reached shared storage would have turned all five
    // values into 0.25.
    EXPECT_EQ(first.parameters(), (std::array<float, 5>{0.5f, 0.125f, 0.5f, 0.5f, 1.0f}));
}

// ---- Answers of the dispatcher --------------------------------------------------------------

struct OpcodeCase {
    const char* what;
    int32_t opcode;
    int32_t index;
    intptr_t value;
    intptr_t answer;
};

// GoogleTest prints a failing parameter through this operator; without it the struct would appear
// as raw bytes. The same holds for the other case types in this file.
std::ostream& operator<<(std::ostream& os, const OpcodeCase& c) {
    return os << c.what << " (opcode " << c.opcode << ")";
}

// Opcodes that answer a number and change nothing: no parameter, no program name, no chunk,
// no byte of the buffer handed in as ptr, no call to the host.
class DispatcherAnswer : public ::testing::TestWithParam<OpcodeCase> {};

// The case's opcode is the only thing done to the plug-in between the snapshots and the checks, so
// a difference in parameters, chunk or host calls comes from it.
TEST_P(DispatcherAnswer, AnswersAndChangesNothing) {
    const OpcodeCase& c = GetParam();
    PluginInstance plugin;
    // Moves one value off its default of 0.5, so an opcode that reset the parameters would be
    // noticed.
    plugin.setParameter(2, 0.75f);
    const auto paramsBefore = plugin.parameters();
    const auto chunkBefore = plugin.chunk();
    // Read after the construction, which makes the version query itself and would otherwise be
    // counted.
    const int callsBefore = versionHostCalls();
    HostText buffer;

    // A real buffer is passed even to opcodes that have no use for one, since with null a stray
    // write could not be seen.
    EXPECT_EQ(plugin.dispatch(c.opcode, c.index, c.value, buffer.data(), 0.0f), c.answer);

    EXPECT_TRUE(buffer.untouched()) << buffer.printable();
    EXPECT_EQ(versionHostCalls(), callsBefore);
    EXPECT_EQ(plugin.parameters(), paramsBefore);
    EXPECT_EQ(plugin.chunk(), chunkBefore);
    EXPECT_EQ(plugin.dispatch(effGetProgram), 0);
    HostText name;
    plugin.dispatch(effGetProgramName, 0, 0, name.data());
    std::string why;
    EXPECT_TRUE(name.holds("Default", 24, &why)) << why;
}

std::vector<OpcodeCase> dispatcherAnswers() {
    // effCanBeAutomated is expected to answer 1 for index 9 too, although the parameters end at 4.
    // Numbers without an opcode, on both sides of zero, get the default answer 0.
    std::vector<OpcodeCase> cases = {
        {"effOpen", effOpen, 0, 0, 0},
        {"effSetProgram 0", effSetProgram, 0, 0, 0},
        {"effSetProgram 1 (there are no programs)", effSetProgram, 0, 1, 0},
        {"effSetProgram -1", effSetProgram, 0, -1, 0},
        {"effGetProgram", effGetProgram, 0, 0, 0},
        {"effSetSampleRate", effSetSampleRate, 0, 0, 0},
        {"effSetBlockSize", effSetBlockSize, 0, 512, 0},
        {"effMainsChanged off", effMainsChanged, 0, 0, 0},
        {"effMainsChanged on", effMainsChanged, 0, 1, 0},
        {"effProcessEvents", effProcessEvents, 0, 0, 0},
        {"effCanBeAutomated 0", effCanBeAutomated, 0, 0, 1},
        {"effCanBeAutomated 4", effCanBeAutomated, 4, 0, 1},
        {"effCanBeAutomated for any index", effCanBeAutomated, 9, 0, 1},
        {"effGetProgramNameIndexed", effGetProgramNameIndexed, 0, 0, 0},
        {"effGetInputProperties", effGetInputProperties, 0, 0, 0},
        {"effGetOutputProperties", effGetOutputProperties, 1, 0, 0},
        {"effGetPlugCategory", effGetPlugCategory, 0, 0, kPlugCategEffect},
        {"effSetSpeakerArrangement", effSetSpeakerArrangement, 0, 0, 0},
        {"effSetBypass on", effSetBypass, 0, 1, 0},
        {"effGetVendorVersion", effGetVendorVersion, 0, 0, 1000},
        {"effVendorSpecific", effVendorSpecific, 0, 0, 0},
        {"effGetTailSize", effGetTailSize, 0, 0, 0},
        {"effGetParameterProperties", effGetParameterProperties, 0, 0, 0},
        {"effGetVstVersion", effGetVstVersion, 0, 0, 2400},
        {"effStartProcess", effStartProcess, 0, 0, 0},
        {"effStopProcess", effStopProcess, 0, 0, 0},
        {"effSetProcessPrecision 64-bit", effSetProcessPrecision, 0, 1, 0},
        {"unassigned 9", 9, 0, 0, 0},
        {"unassigned 22", 22, 0, 0, 0},
        {"unassigned 1000", 1000, 0, 0, 0},
        {"negative opcode", -1, 0, 0, 0},
    };
    // Both ends belong to the range. These cases share the name "editor", so the opcode number
    // printed with a failure tells which one it was.
    for (int32_t op = effEditFirst; op <= effEditLast; ++op)
        cases.push_back({"editor", op, 0, 0, 0});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Opcodes, DispatcherAnswer, ::testing::ValuesIn(dispatcherAnswers()));

TEST(DispatcherAnswers, String2ParameterTurnsNoTextIntoAValue) {
    PluginInstance plugin;
    // Differs from the default 0.5, so a text that did get parsed would show in the parameter.
    char text[] = "0.25";
    EXPECT_EQ(plugin.dispatch(effString2Parameter, 0, 0, text), 0);
    EXPECT_EQ(plugin.getParameter(0), 0.5f);
    EXPECT_STREQ(text, "0.25");
}

TEST(DispatcherAnswers, MainsChangedLeavesTheEngineRunningOn) {
    // Two instances with the same noise seeds process the same blocks; only one of them is
    // suspended and resumed between blocks. Their outputs stay identical.
    std::srand(1);  // as in a new process: the instance draws kFirstInstanceSeeds
    PluginInstance toggled;
    // An instance draws its seeds from rand() when it is created. Seeding again directly before
    // the second one makes it draw the same numbers; otherwise it would continue the sequence and
    // the outputs could differ by their noise alone.
    std::srand(1);
    PluginInstance steady;
    const int callsBefore = versionHostCalls();
    std::vector<float> in(256), outA(256), outB(256);
    // Each block has 128 samples, so only the first half of the buffers is used. Within it the 0.9
    // peaks fall on samples 0, 37, 74 and 111; the rest is 0.01.
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = (i % 37 == 0) ? 0.9f : 0.01f;
    float* inputs[2] = {in.data(), in.data()};
    for (int block = 0; block < 4; ++block) {
        // Both output channels point at the same buffer. The overlap is alike for the two
        // instances, so equal engines still leave equal bytes.
        float* outputsA[2] = {outA.data(), outA.data()};
        float* outputsB[2] = {outB.data(), outB.data()};
        toggled.effect()->processReplacing(toggled.effect(), inputs, outputsA, 128);
        steady.effect()->processReplacing(steady.effect(), inputs, outputsB, 128);
        // Compares bits, not values. It comes before the toggling, so block 0 shows that the
        // instances start alike, and blocks 1 to 3 each follow one more off and on.
        ASSERT_EQ(std::memcmp(outA.data(), outB.data(), 128 * sizeof(float)), 0);
        EXPECT_EQ(toggled.dispatch(effMainsChanged, 0, 0), 0);
        EXPECT_EQ(toggled.dispatch(effMainsChanged, 0, 1), 0);
    }
    EXPECT_EQ(versionHostCalls(), callsBefore);
}

// ---- canDo ----------------------------------------------------------------------------------

struct CanDoCase {
    const char* text;
    intptr_t answer;
};
// The quotes make a trailing space visible, as in the case "plugAsSend ".
std::ostream& operator<<(std::ostream& os, const CanDoCase& c) {
    return os << '"' << c.text << '"';
}

class CanDo : public ::testing::TestWithParam<CanDoCase> {};

TEST_P(CanDo, AnswersOnlyForExactMembers) {
    PluginInstance plugin;
    std::string text = GetParam().text;
    EXPECT_EQ(plugin.dispatch(effCanDo, 0, 0, text.data()), GetParam().answer);
}

// The refused texts nearly match in several ways: "plugAs" is only a beginning, "x2in2outx" goes
// on after the end, "2in2out" lacks the start and "plugassend" differs in case. A comparison
// limited to the length of either string would accept some of them.
INSTANTIATE_TEST_SUITE_P(Texts, CanDo,
                         ::testing::Values(CanDoCase{"plugAsChannelInsert", 1},
                                           CanDoCase{"plugAsSend", 1}, CanDoCase{"x2in2out", 1},
                                           CanDoCase{"2in2out", -1},
                                           CanDoCase{"receiveVstMidiEvent", -1}, CanDoCase{"", -1},
                                           CanDoCase{"plugassend", -1}, CanDoCase{"PlugAsSend", -1},
                                           CanDoCase{"plugAsSend ", -1}, CanDoCase{"plugAs", -1},
                                           CanDoCase{"x2in2outx", -1}));

// ---- Texts ----------------------------------------------------------------------------------

struct TextCase {
    const char* what;
    int32_t opcode;
    int32_t index;
    const char* text;
    std::size_t limit;
    // 1 for the identity strings but 0 for the program name and the parameter texts, although
    // those are filled in too: 0 is no sign of failure here.
    intptr_t answer;
};
std::ostream& operator<<(std::ostream& os, const TextCase& c) {
    return os << c.what;
}

class TextOpcode : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextOpcode, FillsTheBufferWithNulsUpToTheLimit) {
    const TextCase& c = GetParam();
    PluginInstance plugin;
    HostText buffer;
    EXPECT_EQ(plugin.dispatch(c.opcode, c.index, 0, buffer.data()), c.answer);
    std::string why;
    EXPECT_TRUE(buffer.holds(c.text, c.limit, &why)) << why;
}

// "0.500000" has eight characters and fills its field of 8 completely, so no NUL falls within the
// limit, while "Filter" leaves two bytes to be cleared.
INSTANTIATE_TEST_SUITE_P(
    Identity, TextOpcode,
    ::testing::Values(TextCase{"effect name", effGetEffectName, 0, "Quillmere", 32, 1},
                      TextCase{"vendor", effGetVendorString, 0, "vantorelle", 64, 1},
                      TextCase{"product", effGetProductString, 0, "vantorelle Quillmere", 64, 1},
                      TextCase{"program name", effGetProgramName, 0, "Default", 24, 0},
                      TextCase{"name 0", effGetParamName, 0, "Filter", 8, 0},
                      TextCase{"name 1", effGetParamName, 1, "Window", 8, 0},
                      TextCase{"name 2", effGetParamName, 2, "Thresld", 8, 0},
                      TextCase{"name 3", effGetParamName, 3, "Surface", 8, 0},
                      TextCase{"name 4", effGetParamName, 4, "Dry/Wet", 8, 0},
                      TextCase{"label 0", effGetParamLabel, 0, "", 8, 0},
                      TextCase{"label 4", effGetParamLabel, 4, "", 8, 0},
                      TextCase{"display 0", effGetParamDisplay, 0, "0.500000", 8, 0},
                      TextCase{"display 1", effGetParamDisplay, 1, "0.500000", 8, 0},
                      TextCase{"display 2", effGetParamDisplay, 2, "0.500000", 8, 0},
                      TextCase{"display 3", effGetParamDisplay, 3, "0.500000", 8, 0},
                      TextCase{"display 4", effGetParamDisplay, 4, "1.000000", 8, 0}));

// Parameter texts for an index outside 0 ... 4 leave the host's buffer as it was.
class TextOutOfRange
    : public ::testing::TestWithParam<std::tuple<int32_t /*opcode*/, int32_t /*index*/>> {};

TEST_P(TextOutOfRange, LeavesTheBufferUntouched) {
    const auto [opcode, index] = GetParam();
    PluginInstance plugin;
    HostText buffer;
    EXPECT_EQ(plugin.dispatch(opcode, index, 0, buffer.data()), 0);
    EXPECT_TRUE(buffer.untouched()) << buffer.printable();
}

// Combine pairs each of the three opcodes with each of the five indices, 15 cases. 5 is the first
// index past the end; the negative ones would slip through a signed check against the upper bound
// alone.
INSTANTIATE_TEST_SUITE_P(Indices, TextOutOfRange,
                         ::testing::Combine(::testing::Values(effGetParamName, effGetParamLabel,
                                                              effGetParamDisplay),
                                            ::testing::Values(5, -1, 1000000, INT_MAX, INT_MIN)));

// A null pointer where the host should have given a buffer or a text: nothing crashes,
// nothing changes.
struct NullCase {
    const char* what;
    int32_t opcode;
    intptr_t value;
    intptr_t answer;
};
std::ostream& operator<<(std::ostream& os, const NullCase& c) {
    return os << c.what;
}

class NullPointer : public ::testing::TestWithParam<NullCase> {};

TEST_P(NullPointer, IsIgnored) {
    const NullCase& c = GetParam();
    PluginInstance plugin;
    EXPECT_EQ(plugin.dispatch(c.opcode, 0, c.value, nullptr), c.answer);
    EXPECT_EQ(plugin.parameters(), (std::array<float, 5>{0.5f, 0.5f, 0.5f, 0.5f, 1.0f}));
    HostText name;
    plugin.dispatch(effGetProgramName, 0, 0, name.data());
    std::string why;
    EXPECT_TRUE(name.holds("Default", 24, &why)) << why;
}

// effSetChunk gets its full size of 20, so the null pointer alone has to stop the load.
// effGetChunk answers 0 instead of the usual 20, and effCanDo answers -1 as for a text it does not
// know.
INSTANTIATE_TEST_SUITE_P(
    Opcodes, NullPointer,
    ::testing::Values(NullCase{"effSetProgramName", effSetProgramName, 0, 0},
                      NullCase{"effGetProgramName", effGetProgramName, 0, 0},
                      NullCase{"effGetParamLabel", effGetParamLabel, 0, 0},
                      NullCase{"effGetParamDisplay", effGetParamDisplay, 0, 0},
                      NullCase{"effGetParamName", effGetParamName, 0, 0},
                      NullCase{"effGetChunk", effGetChunk, 0, 0},
                      NullCase{"effSetChunk", effSetChunk, 20, 0},
                      NullCase{"effGetEffectName", effGetEffectName, 0, 0},
                      NullCase{"effGetVendorString", effGetVendorString, 0, 0},
                      NullCase{"effGetProductString", effGetProductString, 0, 0},
                      NullCase{"effCanDo", effCanDo, 0, -1},
                      NullCase{"effString2Parameter", effString2Parameter, 0, 0}));

TEST(NullPointers, BlocksWithoutChannelArraysProcessNothing) {
    PluginInstance plugin;
    float in[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    float* channels[2] = {in, in};
    plugin.effect()->processReplacing(plugin.effect(), nullptr, channels, 4);
    plugin.effect()->processReplacing(plugin.effect(), channels, nullptr, 4);
    plugin.effect()->processDoubleReplacing(plugin.effect(), nullptr, nullptr, 4);
    plugin.effect()->process(plugin.effect(), nullptr, nullptr, 4);
    // The first call had these samples as its output, so even writing silence would show here.
    for (float v : in) EXPECT_EQ(v, 0.5f);
}

}  // namespace
}  // namespace quillmere::testing
