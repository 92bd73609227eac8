/*
 * Derives the RMS change from accumulated sums and sets up the delay ring that aligns input with
 * output.
 */
#include "render/statistics.hpp"

namespace quillmere::render {

// Zero when nothing was measured, which avoids dividing by zero.
double RenderStats::changeRms() const {
    return changeSamples > 0 ? std::sqrt(changeSquares / static_cast<double>(changeSamples)) : 0.0;
}

// The ring starts zeroed, so the first `delay` output frames are compared with silence.
ChangeMeter::ChangeMeter(int channels, int delay, audio::ClipRule clip)
    : channels_(channels),
      delay_(delay),
      clip_(clip),
      delayed_(static_cast<std::size_t>(delay) * channels, 0.0) {}

}  // namespace quillmere::render
