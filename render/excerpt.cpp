/*
 * Turns an excerpt's times into frames and, once the stats are in, refuses a start the input never
 * reached.
 */
#include "render/excerpt.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

#include "audio/file_error.hpp"

namespace quillmere::render {

int64_t framesAt(double seconds, int sampleRate) {
    // 1.5 s at 44100 Hz is frame 66150; halves round away from zero.
    return std::llround(seconds * sampleRate);
}

int64_t excerptLength(const RenderSettings& settings, int sampleRate) {
    return settings.durationSeconds ? framesAt(*settings.durationSeconds, sampleRate)
                                    : std::numeric_limits<int64_t>::max();
}

void checkExcerptStart(int64_t start, const RenderStats& stats) {
    // A start of 0 passes even with nothing written: empty input is no error here.
    if (start == 0 || stats.written > 0) return;
    char text[160];
    std::snprintf(text, sizeof text, "the excerpt starts at %.3f s, but the input ends at %.3f s",
                  static_cast<double>(start) / stats.sampleRate,
                  static_cast<double>(stats.frames) / stats.sampleRate);
    throw audio::FileError(text);
}

}  // namespace quillmere::render
