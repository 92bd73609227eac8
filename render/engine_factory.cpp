#include "engine_factory.hpp"

#include <cstdlib>
#include <mutex>

namespace quillmere::render {

std::unique_ptr<ProcessingEngine> makeFreshEngine(const ParameterSet& params) {
    static std::mutex randLock;
    std::unique_ptr<ProcessingEngine> engine;
    {
        const std::lock_guard<std::mutex> lock(randLock);
        std::srand(1);
        engine = std::make_unique<ProcessingEngine>();
    }
    for (int i = 0; i < kParamCount; ++i) engine->setParameter(i, params[i]);
    return engine;
}

}  // namespace quillmere::render
