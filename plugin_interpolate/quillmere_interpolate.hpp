// Quillmere Interpolate as a VST 2.4 effect: joins the interpolating effect to the host
// interface. Stereo in and out; the record's initialDelay is the effect's latency, and the
// host is told (audioMasterIOChanged) when a change of rate or length limit changes it.
//
// setParameter only stores the value: hosts call it from the audio thread too (automation),
// where nothing may allocate. A change of threshold, length limit or link is built by the
// effect's builder thread, which looks for changes every kBuilderPeriod, or at once by the
// host's next effEditIdle; the block routine after that takes the new repair over. Listen and
// bypass take effect at once (they build nothing). The builder tells the host of a new
// latency from its own thread.
//
// The factory presets are the VST programs (effSetProgram loads one, effGetProgramNameIndexed
// lists their names); the state chunk carries the settings whatever the program.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#include "interpolate_effect/effect_state.hpp"
#include "interpolate_effect/interpolate_effect.hpp"
#include "plugin_interpolate/parameters.hpp"
#include "vst24/audio_effect.hpp"

namespace quillmere::interpolate {

class QuillmereInterpolate final : public vst24::AudioEffectX {
  public:
    explicit QuillmereInterpolate(audioMasterCallback audioMaster) noexcept;
    ~QuillmereInterpolate() override;

    // Whether the constructor could make its repair (false when memory ran out).
    bool ready() const noexcept { return ready_; }

    // [main thread]
    void setSampleRate(float rate) noexcept override;
    void resume() noexcept override;
    // Builds what setParameter has asked for, before it returns.
    void idle() noexcept override;
    void setProgram(int32_t program) noexcept override;

    // [audio thread]
    void processReplacing(float** inputs, float** outputs, int32_t sampleFrames) noexcept override;
    void processDoubleReplacing(double** inputs, double** outputs,
                                int32_t sampleFrames) noexcept override;

    // [any thread, one at a time per instance]
    void setParameter(int32_t index, float value) noexcept override;
    float getParameter(int32_t index) noexcept override;
    void setProgramName(const char* name) noexcept override;
    void getProgramName(char* name) noexcept override;
    void getParameterLabel(int32_t index, char* label) noexcept override;
    void getParameterDisplay(int32_t index, char* text) noexcept override;
    void getParameterName(int32_t index, char* text) noexcept override;
    int32_t getChunk(void** data, bool isPreset) noexcept override;
    int32_t setChunk(void* data, int32_t byteSize, bool isPreset) noexcept override;

    // [any thread]
    bool getEffectName(char* name) noexcept override;
    bool getVendorString(char* text) noexcept override;
    bool getProductString(char* text) noexcept override;
    int32_t getVendorVersion() noexcept override;
    bool getProgramNameIndexed(int32_t category, int32_t index, char* text) noexcept override;
    int32_t canDo(const char* text) noexcept override;
    int32_t getPlugCategory() noexcept override;

  private:
    // [builder thread, main thread] Builds the repair for the parameters if they changed.
    void settle() noexcept;
    void buildLoop() noexcept;
    // [under settingsLock_]
    void apply() noexcept;
    void reportLatency() noexcept;
    void switchesFromValues() noexcept;

    char programName_[kVstMaxProgNameLen + 1];
    std::atomic<float> values_[kParameterCount];
    InterpolateEffect effect_;
    StateChunk chunkBuffer_;  // the chunk last handed out by getChunk
    bool ready_ = false;

    // Taken by every call that builds or prepares the repair, never by the audio thread.
    std::mutex settingsLock_;
    std::atomic<uint32_t> requested_{0};  // changes of the repair's parameters made
    uint32_t built_ = 0;                  // the count of them last built (under the lock)
    std::atomic<bool> stopping_{false};
    std::thread builder_;
};

// One new effect in zero-filled storage, or null when there is no memory for it or its
// repair. Never throws. The dispatcher deletes it on effClose.
vst24::AudioEffect* createEffectInstance(audioMasterCallback audioMaster) noexcept;

}  // namespace quillmere::interpolate
