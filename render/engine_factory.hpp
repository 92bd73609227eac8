// Creating engines reproducibly. Each engine draws its two noise seeds from the C library's
// rand() when it is constructed. Every engine the renderer makes is constructed right after
// srand(1), under one lock, so each file is rendered as a freshly loaded plug-in instance
// would be in a new process, whatever the order of a batch and however many run in parallel.
#pragma once

#include <memory>

#include "state_chunk.hpp"

namespace quillmere::render {

std::unique_ptr<ProcessingEngine> makeFreshEngine(const ParameterSet& params);

}  // namespace quillmere::render
