// --show-preset: what a preset holds, as a host's generic view shows each parameter (its
// name and the display text of its value) and as the exact number, with the options that
// give the same settings.
#pragma once

#include <string>

#include "state_chunk.hpp"

namespace quillmere::cli {

// The text printed for the preset `path` holding `params` (values as loading clamps them).
std::string presetDescription(const std::string& path, const ParameterSet& params);

}  // namespace quillmere::cli
