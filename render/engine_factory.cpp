/*
 * Builds an engine on fixed seeds, sets each parameter by its index and gives the caller
 * ownership.
 */
#include "render/engine_factory.hpp"

namespace quillmere::render {

std::unique_ptr<ProcessingEngine> makeFreshEngine(const ParameterSet& params) {
    auto engine = std::make_unique<ProcessingEngine>(kFirstInstanceSeeds);
    for (int i = 0; i < kParamCount; ++i) engine->setParameter(i, params[i]);
    return engine;
}

}  // namespace quillmere::render
