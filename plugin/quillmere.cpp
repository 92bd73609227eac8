/*
 * Adapts the audio engine to the calls a VST 2.4 host makes. Parameter values live only in the
 * engine: the parameter calls, the display text and both chunk calls go through it, so there is no
 * second copy to keep in step. The program name is kept apart from them and does not travel in the
 * chunk. Texts are written into the host's buffers, whereas a chunk stays in a member buffer to
 * which the host is given a pointer. createEffectInstance clears the storage first and then
 * constructs the effect in it.
 */
#include "plugin/quillmere.hpp"

#include <array>
#include <cstring>
#include <iterator>
#include <new>
#include <string_view>

namespace quillmere {

namespace {

// getParameterName indexes this table with whatever passes isParameterIndex, so a parameter added
// without a name must stop the build.
static_assert(std::size(identity::kParameterNames) == kParamCount);

// What canDo answers yes to: exact, case-sensitive texts.
constexpr std::array<std::string_view, 3> kCanDoTexts = {"plugAsChannelInsert", "plugAsSend",
                                                         "x2in2out"};

bool isParameterIndex(int32_t index) noexcept {
    return index >= 0 && index < kParamCount;
}

}  // namespace

Quillmere::Quillmere(audioMasterCallback audioMaster) noexcept
    : AudioEffectX(audioMaster, 0, kParamCount) {
    setNumInputs(2);
    setNumOutputs(2);
    setUniqueID(identity::kUniqueId);
    canProcessReplacing(true);
    canDoubleReplacing(true);
    // Makes the host save and restore through getChunk and setChunk instead of value by value.
    programsAreChunks(true);
    // The limit leaves out the terminator, for which programName_ has one byte more.
    vst24::copyText(programName_, "Default", kVstMaxProgNameLen);
}

Quillmere::~Quillmere() = default;

// A host that hands over no channel arrays gets nothing processed rather than a crash.
void Quillmere::processReplacing(float** inputs, float** outputs, int32_t sampleFrames) noexcept {
    if (inputs == nullptr || outputs == nullptr) return;
    // The rate is fetched for each block, so a new one applies from the next block on.
    engine_.processReplacing(inputs, outputs, sampleFrames, getSampleRate());
}

void Quillmere::processDoubleReplacing(double** inputs, double** outputs,
                                       int32_t sampleFrames) noexcept {
    if (inputs == nullptr || outputs == nullptr) return;
    engine_.processDoubleReplacing(inputs, outputs, sampleFrames, getSampleRate());
}

void Quillmere::setParameter(int32_t index, float value) noexcept {
    engine_.setParameter(index, value);
}

float Quillmere::getParameter(int32_t index) noexcept {
    return engine_.getParameter(index);
}

void Quillmere::setProgramName(const char* name) noexcept {
    if (name == nullptr) return;
    vst24::copyText(programName_, name, kVstMaxProgNameLen);
}

void Quillmere::getProgramName(char* name) noexcept {
    vst24::copyText(name, programName_, kVstMaxProgNameLen);
}

void Quillmere::getParameterLabel(int32_t index, char* label) noexcept {
    if (!isParameterIndex(index)) return;
    // A valid index gets an empty unit; for an invalid one the host's buffer stays untouched.
    vst24::copyText(label, "", kVstMaxParamStrLen);
}

void Quillmere::getParameterDisplay(int32_t index, char* text) noexcept {
    if (!isParameterIndex(index)) return;
    vst24::float2string(engine_.getParameter(index), text, kVstMaxParamStrLen);
}

void Quillmere::getParameterName(int32_t index, char* text) noexcept {
    if (!isParameterIndex(index)) return;
    vst24::copyText(text, identity::kParameterNames[index], kVstMaxParamStrLen);
}

// The same 20 bytes serve a single program and a bank. Without a place to store the address
// the chunk is not handed out, and the answer is 0.
int32_t Quillmere::getChunk(void** data, bool /*isPreset*/) noexcept {
    if (data == nullptr) return 0;
    ParameterSet params{};
    for (int i = 0; i < kParamCount; ++i) params[i] = engine_.getParameter(i);
    // Encoded into a member because the host reads the bytes after this call has returned. The
    // next getChunk overwrites them.
    chunkBuffer_ = encodeStateChunk(params);
    *data = chunkBuffer_.data();
    return static_cast<int32_t>(kStateChunkSize);
}

// A chunk shorter than 20 bytes, or none at all, is ignored: nothing is read from it.
int32_t Quillmere::setChunk(void* data, int32_t byteSize, bool /*isPreset*/) noexcept {
    // The size is compared as signed, so -1 counts as too short; compared as unsigned it would
    // pass as a huge size.
    if (data == nullptr || byteSize < static_cast<int32_t>(kStateChunkSize)) return 0;
    const ParameterSet params = decodeStateChunk(static_cast<const unsigned char*>(data));
    for (int i = 0; i < kParamCount; ++i) engine_.setParameter(i, params[i]);
    return 0;
}

bool Quillmere::getEffectName(char* name) noexcept {
    if (name == nullptr) return false;
    vst24::copyText(name, identity::kEffectName, kVstMaxEffectNameLen);
    return true;
}

bool Quillmere::getVendorString(char* text) noexcept {
    if (text == nullptr) return false;
    vst24::copyText(text, identity::kVendorName, kVstMaxVendorStrLen);
    return true;
}

bool Quillmere::getProductString(char* text) noexcept {
    if (text == nullptr) return false;
    vst24::copyText(text, identity::kProductName, kVstMaxProductStrLen);
    return true;
}

int32_t Quillmere::getVendorVersion() noexcept {
    return identity::kVendorVersion;
}

int32_t Quillmere::canDo(const char* text) noexcept {
    // Null has to go first: the comparison below makes a string_view from text, which is undefined
    // for null.
    if (text == nullptr) return kCanDoNo;
    for (const std::string_view known : kCanDoTexts) {
        if (known == text) return kCanDoYes;
    }
    return kCanDoNo;
}

int32_t Quillmere::getPlugCategory() noexcept {
    return kPlugCategEffect;
}

vst24::AudioEffect* createEffectInstance(audioMasterCallback audioMaster) noexcept {
    // The nothrow form reports a lack of memory as null; an exception leaving this noexcept
    // function would end the process.
    void* storage = ::operator new(sizeof(Quillmere), std::nothrow);
    if (storage == nullptr) return nullptr;
    // Zero first: padding and the parts of the record no constructor writes reach the host.
    std::memset(storage, 0, sizeof(Quillmere));
    return new (storage) Quillmere(audioMaster);
}

}  // namespace quillmere
