// --show-preset: what a preset holds, as a host's generic view shows each parameter (its
// name and the display text of its value) and as the exact number, with the options that
// give the same settings; and the repair method's settings when the preset holds them.
#pragma once

#include <string>

#include "render/preset.hpp"

namespace quillmere::cli {

// The text printed for the preset `path` (values as loading clamps them), with the repair
// method when the preset carries one.
std::string presetDescription(const std::string& path, const render::Preset& preset);

}  // namespace quillmere::cli
