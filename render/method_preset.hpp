// The repair method's settings in a preset. The plug-in reads the first 20 bytes of a state
// chunk and ignores the rest, so the renderer appends its method settings after them: a
// chunk of 48 bytes, the five parameters as always, then 'QLIX', a version (1), the method
// (0 plug-in, 1 interpolate), the threshold and the length limit in ms (floats), the model
// order (0: from the rate) and the stereo link (0 or 1), all little-endian like the chunk.
// Hosts load such a preset as the plug-in's sound; presets without it mean the plug-in
// method, as they always did.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "render/render.hpp"

namespace quillmere::render {

struct MethodSettings {
    Method method = Method::kPlugin;
    interpolation::Settings interpolation;
};

inline constexpr std::size_t kMethodExtensionSize = 28;

std::array<unsigned char, kMethodExtensionSize> encodeMethodExtension(const MethodSettings& m);

// The settings in the `size` bytes after a state chunk's 20, when they are an extension of
// ours. Values out of range are brought into range; an unknown method is the plug-in's.
std::optional<MethodSettings> decodeMethodExtension(const unsigned char* bytes, std::size_t size);

// "plugin" or "interpolate".
const char* methodName(Method method);
std::optional<Method> methodFromName(const std::string& name);

}  // namespace quillmere::render
