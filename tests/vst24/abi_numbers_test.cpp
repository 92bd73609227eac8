// Every number vst24_abi.h defines, pinned by a literal written here. The plug-in and the test
// host read the same header, so a wrong opcode, flag bit or text limit would pass every test
// that goes through the header; it fails here. A second check reads the header itself, so a
// constant added there without an entry here fails too.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "vst24/vst24_abi.h"

namespace quillmere::testing {
namespace {

// One table row and one test parameter. Both values are long long, so enumerators of different
// types, negative ones included, compare without a sign or width mismatch.
struct AbiNumber {
    const char* name;
    long long defined;  // what the header says
    long long pinned;   // what hosts use
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the type's namespace;
// without it a failing row would be printed as raw bytes.
void PrintTo(const AbiNumber& n, std::ostream* os) {
    *os << n.name;
}

// The argument is used twice: #name keeps the identifier's spelling, which the header scan
// compares later, and the cast takes its value. QUILLMERE_PIN(kCanDoNo, -1) becomes {"kCanDoNo",
// -1, -1}.
#define QUILLMERE_PIN(name, value)                   \
    AbiNumber {                                      \
#name, static_cast < long long>(name), value \
    }

// A row counts as matched in the header scan only if the header gives that name an explicit value
// with an equals sign.
const AbiNumber kAbiNumbers[] = {
    QUILLMERE_PIN(kEffectMagic, 0x56737450),  // 'VstP'
    QUILLMERE_PIN(kVstVersion, 2400),

    QUILLMERE_PIN(effOpen, 0),
    QUILLMERE_PIN(effClose, 1),
    QUILLMERE_PIN(effSetProgram, 2),
    QUILLMERE_PIN(effGetProgram, 3),
    QUILLMERE_PIN(effSetProgramName, 4),
    QUILLMERE_PIN(effGetProgramName, 5),
    QUILLMERE_PIN(effGetParamLabel, 6),
    QUILLMERE_PIN(effGetParamDisplay, 7),
    QUILLMERE_PIN(effGetParamName, 8),
    QUILLMERE_PIN(effSetSampleRate, 10),
    QUILLMERE_PIN(effSetBlockSize, 11),
    QUILLMERE_PIN(effMainsChanged, 12),
    QUILLMERE_PIN(effEditFirst, 13),
    QUILLMERE_PIN(effEditIdle, 19),
    QUILLMERE_PIN(effEditLast, 21),
    QUILLMERE_PIN(effGetChunk, 23),
    QUILLMERE_PIN(effSetChunk, 24),
    QUILLMERE_PIN(effProcessEvents, 25),
    QUILLMERE_PIN(effCanBeAutomated, 26),
    QUILLMERE_PIN(effString2Parameter, 27),
    QUILLMERE_PIN(effGetProgramNameIndexed, 29),
    QUILLMERE_PIN(effGetInputProperties, 33),
    QUILLMERE_PIN(effGetOutputProperties, 34),
    QUILLMERE_PIN(effGetPlugCategory, 35),
    QUILLMERE_PIN(effSetSpeakerArrangement, 42),
    QUILLMERE_PIN(effSetBypass, 44),
    QUILLMERE_PIN(effGetEffectName, 45),
    QUILLMERE_PIN(effGetVendorString, 47),
    QUILLMERE_PIN(effGetProductString, 48),
    QUILLMERE_PIN(effGetVendorVersion, 49),
    QUILLMERE_PIN(effVendorSpecific, 50),
    QUILLMERE_PIN(effCanDo, 51),
    QUILLMERE_PIN(effGetTailSize, 52),
    QUILLMERE_PIN(effGetParameterProperties, 56),
    QUILLMERE_PIN(effGetVstVersion, 58),
    QUILLMERE_PIN(effStartProcess, 71),
    QUILLMERE_PIN(effStopProcess, 72),
    QUILLMERE_PIN(effSetProcessPrecision, 77),

    QUILLMERE_PIN(audioMasterVersion, 1),
    QUILLMERE_PIN(audioMasterIOChanged, 13),

    QUILLMERE_PIN(effFlagsHasEditor, 0x1),
    QUILLMERE_PIN(effFlagsCanReplacing, 0x10),
    QUILLMERE_PIN(effFlagsProgramChunks, 0x20),
    QUILLMERE_PIN(effFlagsIsSynth, 0x100),
    QUILLMERE_PIN(effFlagsCanDoubleReplacing, 0x1000),

    QUILLMERE_PIN(kVstMaxParamStrLen, 8),
    QUILLMERE_PIN(kVstMaxProgNameLen, 24),
    QUILLMERE_PIN(kVstMaxEffectNameLen, 32),
    QUILLMERE_PIN(kVstMaxVendorStrLen, 64),
    QUILLMERE_PIN(kVstMaxProductStrLen, 64),

    QUILLMERE_PIN(kPlugCategUnknown, 0),
    QUILLMERE_PIN(kPlugCategEffect, 1),

    QUILLMERE_PIN(kCanDoYes, 1),
    QUILLMERE_PIN(kCanDoUndecided, 0),
    QUILLMERE_PIN(kCanDoNo, -1),
};

#undef QUILLMERE_PIN

class Vst24AbiNumber : public ::testing::TestWithParam<AbiNumber> {};

TEST_P(Vst24AbiNumber, IsTheOneHostsUse) {
    EXPECT_EQ(GetParam().defined, GetParam().pinned) << GetParam().name;
}

// Each row's name becomes its test name, so names must not repeat; being C++ identifiers, they
// already use only characters GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(Header, Vst24AbiNumber, ::testing::ValuesIn(kAbiNumbers),
                         [](const ::testing::TestParamInfo<AbiNumber>& info) {
                             return std::string(info.param.name);
                         });

// Every enumerator the header defines has its literal above.
TEST(Vst24AbiNumbers, EveryConstantOfTheHeaderIsPinned) {
    std::ifstream header(QUILLMERE_VST24_ABI_HEADER);
    // Ends the test on a bad path; going on would scan an empty text and report only a count
    // mismatch.
    ASSERT_TRUE(header) << QUILLMERE_VST24_ABI_HEADER;
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(header)),
                           std::istreambuf_iterator<char>());
    std::set<std::string> pinned;
    for (const AbiNumber& n : kAbiNumbers) pinned.insert(n.name);
    // Group 1 is a whole identifier with one of the three prefixes, and \b stops a match from
    // starting inside a longer name. The final [^=] rejects comparisons: "effOpen = 0" matches,
    // "effOpen == 0" does not.
    const std::regex enumerator(R"(\b((?:eff|audioMaster|k)[A-Za-z0-9_]+)\s*=[^=])");
    std::size_t found = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), enumerator);
         it != std::sregex_iterator(); ++it) {
        ++found;
        EXPECT_TRUE(pinned.count((*it)[1].str())) << (*it)[1].str() << " has no literal here";
    }
    // The loop catches a definition without a literal; the count catches the reverse, a literal
    // whose name is not defined in the scanned text.
    EXPECT_EQ(found, pinned.size());
}

}  // namespace
}  // namespace quillmere::testing
