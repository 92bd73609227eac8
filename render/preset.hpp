// Preset files: the plug-in's raw 20-byte state chunk (48 bytes with the method settings,
// see method_preset.hpp), or a VST 2 program file (.fxp) as
// hosts export it. An .fxp is big-endian: 'CcnK', the byte count of the rest, 'FPCh' (a
// chunk preset) or 'FxCk' (a parameter preset), format version, plug-in ID, plug-in version,
// a count, a 28-byte program name, then the chunk size and the chunk (FPCh) or the
// parameters as big-endian floats (FxCk).
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "audio/file_identity.hpp"
#include "engine/state_chunk.hpp"
#include "render/method_preset.hpp"

namespace quillmere::render {

// A preset that cannot be used: missing, unreadable, truncated or not ours. The message
// names the file and the reason.
class PresetError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::size_t kFxpHeaderSize = 56;  // up to and including the program name
inline constexpr std::size_t kFxpNameSize = 28;

// Decodes a preset from its bytes. Every value is clamped as loading a state chunk clamps
// it. Throws PresetError with the reason (truncated, wrong plug-in ID, unknown kind).
ParameterSet parsePreset(const std::vector<unsigned char>& bytes);

// The method settings a valid preset carries after its state chunk (an FPCh .fxp or a raw
// chunk of 48 bytes), if any.
std::optional<MethodSettings> parsePresetMethod(const std::vector<unsigned char>& bytes);

// An FPCh .fxp holding the state chunk of these parameters, and the method settings after
// it when they are given.
std::vector<unsigned char> encodeFxp(const ParameterSet& params, const std::string& programName,
                                     const MethodSettings* method = nullptr);

struct Preset {
    ParameterSet params;
    std::optional<MethodSettings> method;
};

// File wrappers: the messages of the errors they throw name the file. Saving throws
// audio::FileError.
Preset loadPresetFile(const std::string& path);
void savePresetFile(const audio::OutputTarget& target, const ParameterSet& params,
                    const MethodSettings* method = nullptr);

}  // namespace quillmere::render
