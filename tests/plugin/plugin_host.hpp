// A minimal host for the tests: loads the built Quillmere.so with dlopen and drives it only
// through VSTPluginMain and the AEffect record, as a real host does.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vst24/vst24_abi.h"

namespace quillmere::testing {

using EntryPoint = AEffect* (*)(audioMasterCallback);

// A symbol of the loaded library (searched in it and its dependencies), or null.
void* pluginSymbol(const char* name);
EntryPoint pluginEntry();

// Answers 2400 to audioMasterVersion and 0 to everything else, counting every call.
intptr_t versionHost(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                     float opt);
int versionHostCalls();

// One plug-in instance, created through the entry and closed with effClose.
class PluginInstance {
  public:
    explicit PluginInstance(audioMasterCallback host = versionHost);
    ~PluginInstance();
    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;

    AEffect* effect() const { return record_; }
    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                      float opt = 0.0f) const;
    void setParameter(int32_t index, float value) const;
    float getParameter(int32_t index) const;
    // The five values as getParameter reads them.
    std::array<float, 5> parameters() const;
    // The 20 chunk bytes that effGetChunk hands out.
    std::array<unsigned char, 20> chunk() const;
    // Sends effClose and answers its result; the instance is gone afterwards.
    intptr_t close();

  private:
    AEffect* record_;
};

// A host text buffer: limit + 1 bytes for the text and a run of sentinel bytes after them,
// which no copy may reach.
class HostText {
  public:
    static constexpr unsigned char kSentinel = 0xA7;
    static constexpr std::size_t kCapacity = 96;

    HostText();
    char* data() { return reinterpret_cast<char*>(bytes_.data()); }
    // The text followed by NUL bytes through position limit, and every later byte untouched.
    bool holds(std::string_view text, std::size_t limit, std::string* why) const;
    // Not a single byte written.
    bool untouched() const;
    std::string printable() const;

  private:
    std::array<unsigned char, kCapacity> bytes_;
};

}  // namespace quillmere::testing
