// Creating engines reproducibly. Every engine the renderer makes starts from the noise states
// of the first plug-in instance in a new process (kFirstInstanceSeeds), so each file is
// rendered as a freshly loaded plug-in would render it, whatever the order of a batch and
// however many files run in parallel.
#pragma once

#include <memory>

#include "engine/state_chunk.hpp"

namespace quillmere::render {

std::unique_ptr<ProcessingEngine> makeFreshEngine(const ParameterSet& params);

}  // namespace quillmere::render
