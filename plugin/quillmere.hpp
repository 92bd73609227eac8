// Quillmere as a VST 2.4 effect: joins the processing engine to the host interface. It
// answers the host's identity, capability, parameter, program-name and chunk queries, and
// hands every audio block to the engine with the host's current sample rate.
#pragma once

#include <cstdint>

#include "engine/processing_engine.hpp"
#include "engine/state_chunk.hpp"
#include "identity/quillmere_identity.hpp"
#include "vst24/audio_effect.hpp"

namespace quillmere {

class Quillmere final : public vst24::AudioEffectX {
  public:
    explicit Quillmere(audioMasterCallback audioMaster) noexcept;
    ~Quillmere() override;

    // [audio thread]
    void processReplacing(float** inputs, float** outputs, int32_t sampleFrames) noexcept override;
    void processDoubleReplacing(double** inputs, double** outputs,
                                int32_t sampleFrames) noexcept override;

    // [any thread]
    void setParameter(int32_t index, float value) noexcept override;
    float getParameter(int32_t index) noexcept override;

    // [any thread, one at a time per instance]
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
    char programName_[kVstMaxProgNameLen + 1];
    ProcessingEngine engine_;
    StateChunk chunkBuffer_;  // the chunk last handed out by getChunk
};

// One new Quillmere in zero-filled storage from operator new, or null when there is no
// memory for it. Never throws. The dispatcher deletes it on effClose.
vst24::AudioEffect* createEffectInstance(audioMasterCallback audioMaster) noexcept;

}  // namespace quillmere
