/*
 * Gets the removed component by running a complete engine of its own over the input, with the
 * dry/wet parameter forced to zero and every other parameter as given.
 */
#include "removed_component.hpp"

#include "engine_factory.hpp"

namespace quillmere::cli {

namespace {

class SecondEngineSource final : public RemovedComponentSource {
  public:
    SecondEngineSource(const ParameterSet& params, float sampleRate)
        : sampleRate_(sampleRate), engine_(makeFreshEngine(withMixZero(params))) {}

    void process(const double* const* inputs, double* const* outputs, int32_t frames) override {
        engine_->processDoubleReplacing(inputs, outputs, frames, sampleRate_);
    }

  private:
    // Works on its own copy, so the caller's set keeps its mix for the engine that renders.
    static ParameterSet withMixZero(ParameterSet params) {
        params[kParamDryWet] = 0.0f;
        return params;
    }

    float sampleRate_;
    // Lives as long as this source, so its state carries over from one block to the next.
    std::unique_ptr<ProcessingEngine> engine_;
};

}  // namespace

std::unique_ptr<RemovedComponentSource> makeRemovedComponentSource(const ParameterSet& params,
                                                                   float sampleRate) {
    return std::make_unique<SecondEngineSource>(params, sampleRate);
}

}  // namespace quillmere::cli
