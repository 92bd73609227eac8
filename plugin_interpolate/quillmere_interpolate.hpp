// Quillmere Interpolate as a VST 2.4 effect: joins the interpolating effect to the host
// interface. Stereo in and out; the record's initialDelay is the effect's latency, and the
// host is told (audioMasterIOChanged) when a change of rate or length limit changes it.
// A change of threshold, length limit or link builds the new repair in the call that makes
// it, outside the block routines.
#pragma once

#include <atomic>
#include <cstdint>

#include "audio_effect.hpp"
#include "effect_state.hpp"
#include "interpolate_effect.hpp"
#include "parameters.hpp"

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
    int32_t canDo(const char* text) noexcept override;
    int32_t getPlugCategory() noexcept override;

  private:
    void apply() noexcept;
    void reportLatency() noexcept;

    char programName_[kVstMaxProgNameLen + 1];
    std::atomic<float> values_[kParameterCount];
    InterpolateEffect effect_;
    StateChunk chunkBuffer_;  // the chunk last handed out by getChunk
    bool ready_ = false;
};

// One new effect in zero-filled storage, or null when there is no memory for it or its
// repair. Never throws. The dispatcher deletes it on effClose.
vst24::AudioEffect* createEffectInstance(audioMasterCallback audioMaster) noexcept;

}  // namespace quillmere::interpolate
