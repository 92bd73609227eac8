// A second, deliberately plain implementation of the block routines for the tests: one frame
// at a time, every stage written out in order, the C library's fmin, fmax, frexp and ldexp.
// It runs on an engine's carried state, so a test can drive two engines with the same
// history, one through the real block routines and one through this, and compare every bit.
#pragma once

#include <cstdint>

#include "engine/processing_engine.hpp"

namespace quillmere::testing {

// As processReplacing (Sample float) or processDoubleReplacing (Sample double); `removed` may
// be null, otherwise it receives the removed component as the ...WithRemoved routines do.
template <typename Sample>
void referenceProcess(ProcessingEngine& engine, const Sample* const* inputs, Sample* const* outputs,
                      double* const* removed, int32_t sampleFrames, float sampleRate);

}  // namespace quillmere::testing
