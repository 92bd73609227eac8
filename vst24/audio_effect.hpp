// The C++ side of the VST 2.4 interface: AudioEffect owns the AEffect record a host drives,
// binds the record's function pointers to virtual operations and routes the host's opcodes
// to them; AudioEffectX adds the extended opcodes. An effect derives from AudioEffectX and
// overrides what it answers. This layer knows nothing of any particular effect.
//
// Every virtual operation is noexcept: nothing may unwind into the host's C frames.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vst24/host_text.hpp"
#include "vst24/vst24_abi.h"

namespace vst24 {

class AudioEffect {
  public:
    // The record starts with one input, two outputs, effFlagsCanReplacing, version 1, a
    // sample rate of 44100 and a maximum block size of 1024.
    AudioEffect(audioMasterCallback audioMaster, int32_t numPrograms, int32_t numParams) noexcept;
    virtual ~AudioEffect();

    AudioEffect(const AudioEffect&) = delete;
    AudioEffect& operator=(const AudioEffect&) = delete;

    AEffect* getAeffect() noexcept { return &cEffect_; }
    // [any thread] 44100 until the host sets a rate.
    float getSampleRate() const noexcept { return sampleRate_.load(std::memory_order_relaxed); }
    // [any thread] 1024 until the host sets a size.
    int32_t getBlockSize() const noexcept { return blockSize_.load(std::memory_order_relaxed); }

    // Record setters, for the effect's constructor. [main thread]
    void setNumInputs(int32_t inputs) noexcept { cEffect_.numInputs = inputs; }
    void setNumOutputs(int32_t outputs) noexcept { cEffect_.numOutputs = outputs; }
    void setUniqueID(int32_t id) noexcept { cEffect_.uniqueID = id; }
    void canProcessReplacing(bool state) noexcept { setFlag(effFlagsCanReplacing, state); }
    void canDoubleReplacing(bool state) noexcept { setFlag(effFlagsCanDoubleReplacing, state); }
    void programsAreChunks(bool state) noexcept { setFlag(effFlagsProgramChunks, state); }
    // [main thread] The latency the record reports; tell the host with ioChanged() when it
    // changes after the host has read it.
    void setInitialDelay(int32_t delay) noexcept { cEffect_.initialDelay = delay; }
    int32_t getInitialDelay() const noexcept { return cEffect_.initialDelay; }

    // Routes one host opcode; see the .cpp for the answers. effClose deletes this object.
    virtual intptr_t dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                float opt) noexcept;

    // [main thread] effOpen and effClose; close runs just before the object is deleted.
    virtual void open() noexcept {}
    virtual void close() noexcept {}
    // [main thread] effMainsChanged 0 and 1.
    virtual void suspend() noexcept {}
    virtual void resume() noexcept {}
    // [main thread] effEditIdle, which hosts send now and then from their interface thread.
    virtual void idle() noexcept {}
    // [main thread] effSetProgram with a program below numPrograms_: makes it the current one.
    virtual void setProgram(int32_t program) noexcept { curProgram_ = program; }
    // [main thread] effSetSampleRate and effSetBlockSize: store the value.
    virtual void setSampleRate(float rate) noexcept;
    virtual void setBlockSize(int32_t size) noexcept;

    // [audio thread] The block routines. The accumulating one is deprecated and does nothing.
    virtual void process(float** inputs, float** outputs, int32_t sampleFrames) noexcept;
    virtual void processReplacing(float** inputs, float** outputs,
                                  int32_t sampleFrames) noexcept = 0;
    virtual void processDoubleReplacing(double** inputs, double** outputs,
                                        int32_t sampleFrames) noexcept;

    // [any thread] Parameter values, by the host's index.
    virtual void setParameter(int32_t index, float value) noexcept;
    virtual float getParameter(int32_t index) noexcept;

    // [any thread] Program name and parameter texts, written into host buffers.
    virtual void setProgramName(const char* name) noexcept;
    virtual void getProgramName(char* name) noexcept;
    virtual void getParameterLabel(int32_t index, char* label) noexcept;
    virtual void getParameterDisplay(int32_t index, char* text) noexcept;
    virtual void getParameterName(int32_t index, char* text) noexcept;

    // [any thread] State chunks: getChunk stores the chunk's address in *data and answers its
    // size; setChunk answers 0. isPreset is true for one program, false for a bank.
    virtual int32_t getChunk(void** data, bool isPreset) noexcept;
    virtual int32_t setChunk(void* data, int32_t byteSize, bool isPreset) noexcept;

  protected:
    void setFlag(int32_t flag, bool state) noexcept;

    audioMasterCallback audioMaster_;
    std::atomic<float> sampleRate_;
    std::atomic<int32_t> blockSize_;
    int32_t numPrograms_;
    int32_t curProgram_;
    AEffect cEffect_;
};

class AudioEffectX : public AudioEffect {
  public:
    AudioEffectX(audioMasterCallback audioMaster, int32_t numPrograms, int32_t numParams) noexcept;

    // Adds the extended opcodes; see the .cpp for the answers.
    intptr_t dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr,
                        float opt) noexcept override;

    // [any thread] Identity texts; true when the buffer was written.
    virtual bool getEffectName(char* name) noexcept;
    virtual bool getVendorString(char* text) noexcept;
    virtual bool getProductString(char* text) noexcept;
    // [any thread] Identity numbers.
    virtual int32_t getVendorVersion() noexcept;
    // [any thread] effGetProgramNameIndexed: the name of program `index` into a buffer of
    // kVstMaxProgNameLen + 1 bytes; true when there is such a program (category is the
    // host's, -1 for all).
    virtual bool getProgramNameIndexed(int32_t category, int32_t index, char* text) noexcept;
    virtual int32_t getPlugCategory() noexcept;
    // [any thread] kCanDoYes, kCanDoNo or kCanDoUndecided for a capability text.
    virtual int32_t canDo(const char* text) noexcept;

    // [main thread] Tells the host that the record's inputs, outputs or initial delay
    // changed; true when it says it took them over.
    bool ioChanged() noexcept;
};

}  // namespace vst24
