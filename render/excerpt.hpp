// An excerpt in frames, as both render classes count it: the frame at a time, the excerpt's
// length, and the check that it starts inside the input.
#pragma once

#include <cstdint>

#include "render/render.hpp"

namespace quillmere::render {

// The frame at `seconds`, to the nearest.
int64_t framesAt(double seconds, int sampleRate);

// How many frames the excerpt writes: its duration's, or without one, no limit.
int64_t excerptLength(const RenderSettings& settings, int sampleRate);

// Throws FileError when an excerpt starts at or past the end of what was read.
void checkExcerptStart(int64_t start, const RenderStats& stats);

}  // namespace quillmere::render
