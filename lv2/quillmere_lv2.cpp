// The LV2 edition of Quillmere: the engine behind LV2's plug-in interface. Four audio ports,
// the five controls in the engine's parameter order, and a latency output; what each port
// is lives in quillmere.ttl. LV2 buffers are 32-bit floats, so run() goes through the engine's
// 32-bit block routine, exactly as the VST 2.4 edition's processReplacing does.
#include <lv2/core/lv2.h>

#include <array>
#include <cstdint>
#include <new>

#include "engine/processing_engine.hpp"

namespace quillmere::lv2 {
namespace {

// Port indices, as quillmere.ttl numbers them.
enum Port : uint32_t {
    kInputLeft = 0,
    kInputRight = 1,
    kOutputLeft = 2,
    kOutputRight = 3,
    kFirstControl = 4,  // the five parameters in ParamIndex order: ports 4 ... 8
    kLatency = kFirstControl + kParamCount,
    kPortCount,
};

constexpr char kPluginUri[] = "urn:vantorelle:quillmere";

struct Instance {
    explicit Instance(double rate) : sampleRate(static_cast<float>(rate)) {}

    ProcessingEngine engine;  // draws its noise seeds from the C library's rand, as in VST 2.4
    float sampleRate;
    std::array<const float*, 2> inputs{};
    std::array<float*, 2> outputs{};
    std::array<const float*, kParamCount> controls{};
    float* latency = nullptr;
};

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const*) {
    return new (std::nothrow) Instance(rate);
}

void connectPort(LV2_Handle handle, uint32_t port, void* data) {
    auto* self = static_cast<Instance*>(handle);
    if (port == kInputLeft || port == kInputRight) {
        self->inputs[port - kInputLeft] = static_cast<const float*>(data);
    } else if (port == kOutputLeft || port == kOutputRight) {
        self->outputs[port - kOutputLeft] = static_cast<float*>(data);
    } else if (port >= kFirstControl && port < kLatency) {
        self->controls[port - kFirstControl] = static_cast<const float*>(data);
    } else if (port == kLatency) {
        self->latency = static_cast<float*>(data);
    }
}

// Each control value is read once per call and stored as sent, as a VST host's setParameter
// stores it; the engine limits what it processes. A control left unconnected keeps its value.
std::array<float, kParamCount> readControls(Instance& self) {
    std::array<float, kParamCount> values{};
    for (int i = 0; i < kParamCount; ++i) {
        const float* port = self.controls[static_cast<std::size_t>(i)];
        if (port != nullptr) self.engine.setParameter(i, *port);
        values[static_cast<std::size_t>(i)] = self.engine.getParameter(i);
    }
    return values;
}

void run(LV2_Handle handle, uint32_t frames) {
    auto& self = *static_cast<Instance*>(handle);
    const std::array<float, kParamCount> values = readControls(self);
    if (self.latency != nullptr) {
        *self.latency =
            static_cast<float>(outputDelay(deriveBlockQuantities(values, self.sampleRate)));
    }
    if (self.inputs[0] == nullptr || self.inputs[1] == nullptr || self.outputs[0] == nullptr ||
        self.outputs[1] == nullptr) {
        return;
    }
    // The engine counts frames in 32 signed bits; longer calls go through in pieces.
    constexpr uint32_t kMaxFrames = INT32_MAX;
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = frames - done < kMaxFrames ? frames - done : kMaxFrames;
        const float* in[2] = {self.inputs[0] + done, self.inputs[1] + done};
        float* out[2] = {self.outputs[0] + done, self.outputs[1] + done};
        self.engine.processReplacing(in, out, static_cast<int32_t>(n), self.sampleRate);
        done += n;
    }
}

void cleanup(LV2_Handle handle) {
    delete static_cast<Instance*>(handle);
}

const void* extensionData(const char*) {
    return nullptr;
}

const LV2_Descriptor kDescriptor = {kPluginUri, instantiate, connectPort, nullptr,
                                    run,        nullptr,     cleanup,     extensionData};

}  // namespace
}  // namespace quillmere::lv2

extern "C" __attribute__((visibility("default"))) const LV2_Descriptor* lv2_descriptor(
    uint32_t index) {
    return index == 0 ? &quillmere::lv2::kDescriptor : nullptr;
}
