/*
 * Connects the interpolating effect to a VST 2.4 host while keeping slow rebuilding off the audio
 * thread. The host's values sit in atomics; a change that needs a rebuild also raises a counter,
 * and settle, run by the builder thread, idle and getChunk, rebuilds when that counter differs
 * from the one last built. Presets and state chunks store their values and set the controls
 * themselves under the same lock. Paths that can alter the latency end by comparing it with what
 * the host was last told. The builder thread starts last in the constructor and is joined before
 * any member is destroyed.
 */
#include "plugin_interpolate/quillmere_interpolate.hpp"

#include <array>
#include <cstring>
#include <iterator>
#include <new>
#include <string_view>

#include "identity/quillmere_identity.hpp"
#include "interpolate_effect/presets.hpp"

namespace quillmere::interpolate {

namespace {

namespace id = identity::interpolate;

// getParameterName indexes this table with whatever passes isParameterIndex, so the sizes have to
// agree.
static_assert(std::size(id::kParameterNames) == kParameterCount);

constexpr int kChannels = 2;

// What canDo answers yes to: exact, case-sensitive texts.
constexpr std::array<std::string_view, 3> kCanDoTexts = {"plugAsChannelInsert", "plugAsSend",
                                                         "x2in2out"};

// values_ is a plain array, so each index from the host has to pass here before it is used.
bool isParameterIndex(int32_t index) noexcept {
    return index >= 0 && index < kParameterCount;
}

}  // namespace

QuillmereInterpolate::QuillmereInterpolate(audioMasterCallback audioMaster) noexcept
    : AudioEffectX(audioMaster, static_cast<int32_t>(kPresets.size()), kParameterCount) {
    setNumInputs(kChannels);
    setNumOutputs(kChannels);
    setUniqueID(id::kUniqueId);
    canProcessReplacing(true);
    canDoubleReplacing(true);
    programsAreChunks(true);
    vst24::copyText(programName_, kPresets[0].name, kVstMaxProgNameLen);
    const HostValues start = hostValuesOf(Controls{});
    // Stored before the builder thread exists, which reads these values. Its two counters both
    // start at 0, so it builds nothing until setParameter raises one.
    for (int i = 0; i < kParameterCount; ++i) values_[i].store(start[i]);
    ready_ = effect_.prepare(getSampleRate(), kChannels);
    // Set directly, not through reportLatency, which would call the host about a change before it
    // has received the record.
    setInitialDelay(effect_.latency());
    try {
        // The thread uses the members set up above, so it starts last. An exception must not leave
        // this noexcept constructor, hence the catch.
        builder_ = std::thread([this] { buildLoop(); });
    } catch (...) {  // no memory or no thread: creation fails
        ready_ = false;
    }
}

// Destroying a thread that is still joinable would terminate the process. Joining in the body
// keeps the members alive while the loop finishes; the wait can last one sleep period plus a build
// in progress. When the thread could not be started there is nothing to join.
QuillmereInterpolate::~QuillmereInterpolate() {
    stopping_.store(true);
    if (builder_.joinable()) builder_.join();
}

void QuillmereInterpolate::buildLoop() noexcept {
    while (!stopping_.load()) {
        settle();
        std::this_thread::sleep_for(kBuilderPeriod);
    }
}

void QuillmereInterpolate::settle() noexcept {
    std::lock_guard<std::mutex> lock(settingsLock_);
    // The acquire pairs with the release in setParameter: whoever sees a count also sees the
    // values stored before it was raised.
    const uint32_t requested = requested_.load(std::memory_order_acquire);
    if (requested == built_) return;
    // Records the count read before the build, not the one after it. If 5 was read and a change
    // makes it 6 during apply, the next round finds 6 against 5 and builds again. Several changes
    // between two rounds cost one build.
    built_ = requested;
    apply();
}

// Does the same work as a round of the builder thread. Whichever takes the lock first builds, and
// the other then finds the counts equal.
void QuillmereInterpolate::idle() noexcept {
    settle();
}

// The caller holds settingsLock_. The record is updated before ioChanged, so a host that looks at
// it during the callback finds the new delay, and an unchanged latency causes no callback.
void QuillmereInterpolate::reportLatency() noexcept {
    const int32_t latency = effect_.latency();
    if (latency == getInitialDelay()) return;
    setInitialDelay(latency);
    ioChanged();
}

void QuillmereInterpolate::setSampleRate(float rate) noexcept {
    // The base class comes first, so that getSampleRate below returns the new rate.
    AudioEffectX::setSampleRate(rate);
    std::lock_guard<std::mutex> lock(settingsLock_);
    effect_.prepare(getSampleRate(), kChannels);
    reportLatency();
}

// Resuming starts the stream empty: nothing of the audio before the suspension comes out.
void QuillmereInterpolate::resume() noexcept {
    std::lock_guard<std::mutex> lock(settingsLock_);
    effect_.prepare(getSampleRate(), kChannels);
    reportLatency();
}

// A host that hands over no channel arrays gets nothing processed rather than a crash.
void QuillmereInterpolate::processReplacing(float** inputs, float** outputs,
                                            int32_t sampleFrames) noexcept {
    if (inputs == nullptr || outputs == nullptr) return;
    effect_.process(inputs, outputs, sampleFrames);
}

void QuillmereInterpolate::processDoubleReplacing(double** inputs, double** outputs,
                                                  int32_t sampleFrames) noexcept {
    if (inputs == nullptr || outputs == nullptr) return;
    effect_.process(inputs, outputs, sampleFrames);
}

void QuillmereInterpolate::apply() noexcept {
    HostValues v{};
    for (int i = 0; i < kParameterCount; ++i) v[i] = values_[i].load();
    effect_.setControls(controlsOf(v));
    // A switch set while the values were read keeps its newest value.
    switchesFromValues();
    reportLatency();
}

// Sends both switches from their stored values, so setting one does not disturb the other.
void QuillmereInterpolate::switchesFromValues() noexcept {
    effect_.setSwitches(values_[kListen].load() >= 0.5f, values_[kBypass].load() >= 0.5f);
}

// Values outside 0 ... 1 (and NaN) are ignored. Never allocates, locks or calls the system.
void QuillmereInterpolate::setParameter(int32_t index, float value) noexcept {
    // NaN fails both comparisons, so the negated test rejects it; testing for below 0 or above 1
    // would let it through.
    if (!isParameterIndex(index) || !(value >= 0.0f && value <= 1.0f)) return;
    values_[index].store(value);
    if (index == kListen || index == kBypass) {
        switchesFromValues();
    } else {
        // Raised after the value is stored. The other way round, settle could take the new count,
        // build with the old value and regard the change as done.
        requested_.fetch_add(1, std::memory_order_release);
    }
}

// A factory preset: its settings, the switches as they are.
void QuillmereInterpolate::setProgram(int32_t program) noexcept {
    if (program < 0 || program >= static_cast<int32_t>(kPresets.size())) return;
    const Preset& preset = kPresets[static_cast<std::size_t>(program)];
    Controls c = controlsOf(preset);
    // The preset's own switch settings are replaced by the current ones.
    c.listen = values_[kListen].load() >= 0.5f;
    c.bypass = values_[kBypass].load() >= 0.5f;
    const HostValues v = hostValuesOf(c);
    std::lock_guard<std::mutex> lock(settingsLock_);
    curProgram_ = program;
    vst24::copyText(programName_, preset.name, kVstMaxProgNameLen);
    // Only these three are written, so a switch set meanwhile is not overwritten. The counter
    // stays as it is: if an earlier change is still waiting, its build reads the preset's values
    // from here.
    for (int i : {kThreshold, kMaxLength, kLink}) values_[i].store(v[i]);
    effect_.setControls(c);
    // The switches in c were read before the lock was taken; this brings in any newer setting.
    switchesFromValues();
    reportLatency();
}

// There is one list of presets, so the category plays no part.
bool QuillmereInterpolate::getProgramNameIndexed(int32_t /*category*/, int32_t index,
                                                 char* text) noexcept {
    if (text == nullptr || index < 0 || index >= static_cast<int32_t>(kPresets.size())) {
        return false;
    }
    vst24::copyText(text, kPresets[static_cast<std::size_t>(index)].name, kVstMaxProgNameLen);
    return true;
}

// Returns the value as last stored, even if the builder has not acted on it yet, and 0 for an
// invalid index.
float QuillmereInterpolate::getParameter(int32_t index) noexcept {
    return isParameterIndex(index) ? values_[index].load() : 0.0f;
}

void QuillmereInterpolate::setProgramName(const char* name) noexcept {
    if (name == nullptr) return;
    vst24::copyText(programName_, name, kVstMaxProgNameLen);
}

void QuillmereInterpolate::getProgramName(char* name) noexcept {
    vst24::copyText(name, programName_, kVstMaxProgNameLen);
}

void QuillmereInterpolate::getParameterLabel(int32_t index, char* label) noexcept {
    if (!isParameterIndex(index)) return;
    vst24::copyText(label, unitText(index), kVstMaxParamStrLen);
}

void QuillmereInterpolate::getParameterDisplay(int32_t index, char* text) noexcept {
    if (!isParameterIndex(index)) return;
    HostValues v{};
    // displayText converts the whole set, so all values are collected although one is shown.
    for (int i = 0; i < kParameterCount; ++i) v[i] = values_[i].load();
    displayText(index, v, text, kVstMaxParamStrLen);
}

void QuillmereInterpolate::getParameterName(int32_t index, char* text) noexcept {
    if (!isParameterIndex(index)) return;
    vst24::copyText(text, id::kParameterNames[index], kVstMaxParamStrLen);
}

// [main thread] The same chunk serves a single program and a bank.
int32_t QuillmereInterpolate::getChunk(void** data, bool /*isPreset*/) noexcept {
    if (data == nullptr) return 0;
    settle();  // the settings as last set, built or not
    // Made from the effect's controls rather than from the host's float values. The member buffer
    // keeps the bytes in place after the return, until the next getChunk.
    chunkBuffer_ = encodeStateChunk(effect_.controls());
    *data = chunkBuffer_.data();
    return static_cast<int32_t>(kStateChunkSize);
}

// A chunk that is not one of ours is ignored.
int32_t QuillmereInterpolate::setChunk(void* data, int32_t byteSize, bool /*isPreset*/) noexcept {
    // Sizes of 0 or less are turned away before the cast, which would make -1 a huge length.
    if (data == nullptr || byteSize <= 0) return 0;
    const auto controls = decodeStateChunk(static_cast<const unsigned char*>(data),
                                           static_cast<std::size_t>(byteSize));
    if (!controls) return 0;
    const HostValues v = hostValuesOf(*controls);
    std::lock_guard<std::mutex> lock(settingsLock_);
    // Unlike a preset, a chunk replaces the switches too. The program number and name stay as they
    // are.
    for (int i = 0; i < kParameterCount; ++i) values_[i].store(v[i]);
    // The effect gets the decoded controls themselves, not a version converted to host values and
    // back.
    effect_.setControls(*controls);
    reportLatency();
    return 0;
}

bool QuillmereInterpolate::getEffectName(char* name) noexcept {
    if (name == nullptr) return false;
    vst24::copyText(name, id::kEffectName, kVstMaxEffectNameLen);
    return true;
}

bool QuillmereInterpolate::getVendorString(char* text) noexcept {
    if (text == nullptr) return false;
    vst24::copyText(text, identity::kVendorName, kVstMaxVendorStrLen);
    return true;
}

bool QuillmereInterpolate::getProductString(char* text) noexcept {
    if (text == nullptr) return false;
    vst24::copyText(text, id::kProductName, kVstMaxProductStrLen);
    return true;
}

int32_t QuillmereInterpolate::getVendorVersion() noexcept {
    return identity::kVendorVersion;
}

int32_t QuillmereInterpolate::canDo(const char* text) noexcept {
    // Null is answered before the loop, where making a string_view from it would be undefined.
    if (text == nullptr) return kCanDoNo;
    for (const std::string_view known : kCanDoTexts) {
        if (known == text) return kCanDoYes;
    }
    return kCanDoNo;
}

int32_t QuillmereInterpolate::getPlugCategory() noexcept {
    return kPlugCategEffect;
}

vst24::AudioEffect* createEffectInstance(audioMasterCallback audioMaster) noexcept {
    void* storage = ::operator new(sizeof(QuillmereInterpolate), std::nothrow);
    if (storage == nullptr) return nullptr;
    // Zero first: padding and the parts of the record no constructor writes reach the host.
    std::memset(storage, 0, sizeof(QuillmereInterpolate));
    auto* effect = new (storage) QuillmereInterpolate(audioMaster);
    // The constructor cannot throw, so its failure is passed on through ready().
    if (effect->ready()) return effect;
    // Undoes the two steps separately, as they were done: the destructor also joins the builder
    // thread, which may be running even though preparing the effect failed, and only then is the
    // storage released.
    effect->~QuillmereInterpolate();
    ::operator delete(storage);
    return nullptr;
}

}  // namespace quillmere::interpolate
