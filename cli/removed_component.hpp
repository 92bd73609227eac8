// The source of the removed component: what the repair takes out of each channel, as the
// plug-in's "listen to the removed component" setting (mix 0) outputs it. The regions of the
// report and the summary are found in it. It sits behind this small interface so that a
// cheaper source can replace the second engine it runs today.
#pragma once

#include <cstdint>
#include <memory>

#include "state_chunk.hpp"

namespace quillmere::cli {

class RemovedComponentSource {
  public:
    virtual ~RemovedComponentSource() = default;
    // One stereo block: the same input frames the rendering engine gets, widened to double.
    // The output lags the input by the same delay as the rendered output.
    virtual void process(const double* const* inputs, double* const* outputs, int32_t frames) = 0;
};

// A second engine with the same parameters but mix 0, run in 64-bit.
std::unique_ptr<RemovedComponentSource> makeRemovedComponentSource(const ParameterSet& params,
                                                                   float sampleRate);

}  // namespace quillmere::cli
