#include "vst24/audio_effect.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace vst24 {

namespace {

// What the effect works with until the host sets a rate and a block size: the most common
// rate, and a block size hosts commonly use.
constexpr float kStartSampleRate = 44100.0f;
constexpr int32_t kStartBlockSize = 1024;

// The record's function pointers. Each recovers the object the record belongs to and
// forwards; the threads are those of the operation it reaches.
AudioEffect* self(AEffect* effect) noexcept {
    return static_cast<AudioEffect*>(effect->object);
}

// [thread per opcode, see AudioEffect::dispatcher]
intptr_t dispatchEntry(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                       float opt) {
    return self(effect)->dispatcher(opcode, index, value, ptr, opt);
}
// [audio thread]
void processEntry(AEffect* effect, float** inputs, float** outputs, int32_t sampleFrames) {
    self(effect)->process(inputs, outputs, sampleFrames);
}
// [audio thread]
void processReplacingEntry(AEffect* effect, float** inputs, float** outputs, int32_t sampleFrames) {
    self(effect)->processReplacing(inputs, outputs, sampleFrames);
}
// [audio thread]
void processDoubleReplacingEntry(AEffect* effect, double** inputs, double** outputs,
                                 int32_t sampleFrames) {
    self(effect)->processDoubleReplacing(inputs, outputs, sampleFrames);
}
// [any thread]
void setParameterEntry(AEffect* effect, int32_t index, float value) {
    self(effect)->setParameter(index, value);
}
// [any thread]
float getParameterEntry(AEffect* effect, int32_t index) {
    return self(effect)->getParameter(index);
}

// A host's pointer-sized value as a 32-bit count, saturating instead of wrapping.
int32_t toInt32(intptr_t value) noexcept {
    return static_cast<int32_t>(std::clamp<intptr_t>(value, std::numeric_limits<int32_t>::min(),
                                                     std::numeric_limits<int32_t>::max()));
}

}  // namespace

AudioEffect::AudioEffect(audioMasterCallback audioMaster, int32_t numPrograms,
                         int32_t numParams) noexcept
    : audioMaster_(audioMaster),
      sampleRate_(kStartSampleRate),
      blockSize_(kStartBlockSize),
      numPrograms_(numPrograms),
      curProgram_(0),
      cEffect_{} {
    cEffect_.magic = kEffectMagic;
    cEffect_.dispatcher = dispatchEntry;
    cEffect_.process = processEntry;
    cEffect_.setParameter = setParameterEntry;
    cEffect_.getParameter = getParameterEntry;
    cEffect_.numPrograms = numPrograms;
    cEffect_.numParams = numParams;
    cEffect_.numInputs = 1;
    cEffect_.numOutputs = 2;
    cEffect_.flags = effFlagsCanReplacing;
    cEffect_.ioRatio = 1.0f;
    cEffect_.object = this;
    cEffect_.uniqueID = 0;
    cEffect_.version = 1;
    cEffect_.processReplacing = processReplacingEntry;
    cEffect_.processDoubleReplacing = processDoubleReplacingEntry;
}

AudioEffect::~AudioEffect() = default;

void AudioEffect::setFlag(int32_t flag, bool state) noexcept {
    cEffect_.flags = state ? (cEffect_.flags | flag) : (cEffect_.flags & ~flag);
}

// Opcodes of the base interface. Those not listed, and the editor's, answer 0.
intptr_t AudioEffect::dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                 float opt) noexcept {
    switch (opcode) {
        case effOpen:
            open();
            return 0;
        case effClose:
            // The host's pointer to the record is invalid from here on.
            close();
            delete this;
            return 1;
        case effSetProgram:
            if (value >= 0 && value < numPrograms_) setProgram(static_cast<int32_t>(value));
            return 0;
        case effGetProgram:
            return curProgram_;
        case effSetProgramName:
            setProgramName(static_cast<const char*>(ptr));
            return 0;
        case effGetProgramName:
            getProgramName(static_cast<char*>(ptr));
            return 0;
        case effGetParamLabel:
            getParameterLabel(index, static_cast<char*>(ptr));
            return 0;
        case effGetParamDisplay:
            getParameterDisplay(index, static_cast<char*>(ptr));
            return 0;
        case effGetParamName:
            getParameterName(index, static_cast<char*>(ptr));
            return 0;
        case effEditIdle:
            idle();
            return 0;
        case effSetSampleRate:
            setSampleRate(opt);
            return 0;
        case effSetBlockSize:
            setBlockSize(toInt32(value));
            return 0;
        case effMainsChanged:
            if (value != 0) {
                resume();
            } else {
                suspend();
            }
            return 0;
        case effGetChunk:
            return getChunk(static_cast<void**>(ptr), index != 0);
        case effSetChunk:
            return setChunk(ptr, toInt32(value), index != 0);
        default:
            return 0;
    }
}

void AudioEffect::setSampleRate(float rate) noexcept {
    sampleRate_.store(rate, std::memory_order_relaxed);
}
void AudioEffect::setBlockSize(int32_t size) noexcept {
    blockSize_.store(size, std::memory_order_relaxed);
}

void AudioEffect::process(float**, float**, int32_t) noexcept {}
void AudioEffect::processDoubleReplacing(double**, double**, int32_t) noexcept {}
void AudioEffect::setParameter(int32_t, float) noexcept {}
float AudioEffect::getParameter(int32_t) noexcept {
    return 0.0f;
}
void AudioEffect::setProgramName(const char*) noexcept {}
void AudioEffect::getProgramName(char* name) noexcept {
    copyText(name, "", kVstMaxProgNameLen);
}
void AudioEffect::getParameterLabel(int32_t, char*) noexcept {}
void AudioEffect::getParameterDisplay(int32_t, char*) noexcept {}
void AudioEffect::getParameterName(int32_t, char*) noexcept {}
int32_t AudioEffect::getChunk(void**, bool) noexcept {
    return 0;
}
int32_t AudioEffect::setChunk(void*, int32_t, bool) noexcept {
    return 0;
}

AudioEffectX::AudioEffectX(audioMasterCallback audioMaster, int32_t numPrograms,
                           int32_t numParams) noexcept
    : AudioEffect(audioMaster, numPrograms, numParams) {}

// Extended opcodes; the rest go to the base interface. Defaults: every parameter can be
// automated, no text turns into a value, no tail, VST version 2400, and 0 for every opcode
// without an operation (events, bypass, speaker arrangement, properties, precision, ...).
intptr_t AudioEffectX::dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                  float opt) noexcept {
    switch (opcode) {
        case effCanBeAutomated:
            return 1;
        case effString2Parameter:
            return 0;
        case effGetPlugCategory:
            return getPlugCategory();
        case effGetEffectName:
            return getEffectName(static_cast<char*>(ptr)) ? 1 : 0;
        case effGetVendorString:
            return getVendorString(static_cast<char*>(ptr)) ? 1 : 0;
        case effGetProductString:
            return getProductString(static_cast<char*>(ptr)) ? 1 : 0;
        case effGetVendorVersion:
            return getVendorVersion();
        case effCanDo:
            return canDo(static_cast<const char*>(ptr));
        case effGetTailSize:
            return 0;
        case effGetProgramNameIndexed:
            return getProgramNameIndexed(toInt32(value), index, static_cast<char*>(ptr)) ? 1 : 0;
        case effGetVstVersion:
            return kVstVersion;
        default:
            return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
    }
}

bool AudioEffectX::getEffectName(char*) noexcept {
    return false;
}
bool AudioEffectX::getVendorString(char*) noexcept {
    return false;
}
bool AudioEffectX::getProductString(char*) noexcept {
    return false;
}
int32_t AudioEffectX::getVendorVersion() noexcept {
    return 0;
}
bool AudioEffectX::getProgramNameIndexed(int32_t, int32_t, char*) noexcept {
    return false;
}
int32_t AudioEffectX::getPlugCategory() noexcept {
    return kPlugCategUnknown;
}
int32_t AudioEffectX::canDo(const char*) noexcept {
    return kCanDoUndecided;
}

bool AudioEffectX::ioChanged() noexcept {
    if (audioMaster_ == nullptr) return false;
    return audioMaster_(&cEffect_, audioMasterIOChanged, 0, 0, nullptr, 0.0f) != 0;
}

}  // namespace vst24
