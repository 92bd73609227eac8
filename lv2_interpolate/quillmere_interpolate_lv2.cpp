// The LV2 edition of Quillmere Interpolate: the interpolating effect behind LV2's plug-in
// interface. Four audio ports, the five controls in their own units (threshold, length limit
// in ms, link, listen, bypass) and a latency output; what each port is lives in
// quillmere_interpolate.ttl. LV2 buffers are 32-bit floats: run() goes through the effect's
// 32-bit block routine.
//
// A change of threshold, length limit or link builds a new repair, never in run(). With the
// host's worker (work:schedule) that happens in work(); a host without one gets a builder
// thread of the instance's own, which looks for what run() asked for every kBuilderPeriod
// (run() only stores it), as the VST 2.4 edition's does. Only the settings that the first
// run() after activate() finds are built there at once, so that an offline host without a
// worker (lv2apply) renders exactly the settings it was given: the stream starts with that
// block, and nothing has been output yet. Listen and bypass are taken in run() as they are.
#include <lv2/core/lv2.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "identity/quillmere_identity.hpp"
#include "interpolate_effect/interpolate_effect.hpp"

namespace quillmere::lv2interpolate {
namespace {

using interpolate::Controls;

// Port indices, as quillmere_interpolate.ttl numbers them.
enum Port : uint32_t {
    kInputLeft = 0,
    kInputRight = 1,
    kOutputLeft = 2,
    kOutputRight = 3,
    kThreshold = 4,
    kLength = 5,
    kLink = 6,
    kListen = 7,
    kBypass = 8,
    kLatency = 9,
};
constexpr int kControls = 5;

// The repair's settings run() asks the builder thread for, and the number of the request.
struct Request {
    std::atomic<double> threshold{Controls{}.threshold};
    std::atomic<double> maxLengthMs{Controls{}.maxLengthMs};
    std::atomic<bool> link{Controls{}.link};
    std::atomic<uint32_t> number{0};
};

struct Instance {
    double rate = 44100.0;
    interpolate::InterpolateEffect effect;
    std::array<const float*, 2> inputs{};
    std::array<float*, 2> outputs{};
    std::array<const float*, kControls> controls{};
    float* latency = nullptr;
    const LV2_Worker_Schedule* schedule = nullptr;
    Controls requested;    // [run()] the repair's settings last asked for
    bool started = false;  // [run()] a block has run since activate()
    // Without the host's worker: the builder thread and what it builds from.
    Request request;
    uint32_t built = 0;    // [builder] the request built last
    std::mutex buildLock;  // the builder's builds against activate()'s prepare
    std::atomic<bool> stopping{false};
    std::thread builder;

    ~Instance() {
        stopping.store(true);
        if (builder.joinable()) builder.join();
    }
};

// [builder thread] Builds the repair for the settings last asked for, if they are new.
void settle(Instance& self) {
    std::lock_guard<std::mutex> lock(self.buildLock);
    const uint32_t number = self.request.number.load(std::memory_order_acquire);
    if (number == self.built) return;
    self.built = number;
    Controls c = self.effect.controls();
    c.threshold = self.request.threshold.load();
    c.maxLengthMs = self.request.maxLengthMs.load();
    c.link = self.request.link.load();
    self.effect.setControls(c);
}

void buildLoop(Instance* self) {
    while (!self->stopping.load()) {
        settle(*self);
        std::this_thread::sleep_for(interpolate::kBuilderPeriod);
    }
}

bool sameRepair(const Controls& a, const Controls& b) {
    return a.threshold == b.threshold && a.maxLengthMs == b.maxLengthMs && a.link == b.link;
}

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*,
                       const LV2_Feature* const* features) {
    auto* self = new (std::nothrow) Instance;
    if (self == nullptr) return nullptr;
    self->rate = rate;
    for (int i = 0; features != nullptr && features[i] != nullptr; ++i) {
        if (std::strcmp(features[i]->URI, LV2_WORKER__schedule) == 0) {
            self->schedule = static_cast<const LV2_Worker_Schedule*>(features[i]->data);
        }
    }
    if (!self->effect.prepare(rate, 2)) {
        delete self;
        return nullptr;
    }
    if (self->schedule == nullptr) {
        try {
            self->builder = std::thread(buildLoop, self);
        } catch (...) {  // no memory or no thread: no instance
            delete self;
            return nullptr;
        }
    }
    return self;
}

void connectPort(LV2_Handle handle, uint32_t port, void* data) {
    auto* self = static_cast<Instance*>(handle);
    if (port == kInputLeft || port == kInputRight) {
        self->inputs[port - kInputLeft] = static_cast<const float*>(data);
    } else if (port == kOutputLeft || port == kOutputRight) {
        self->outputs[port - kOutputLeft] = static_cast<float*>(data);
    } else if (port >= kThreshold && port < kLatency) {
        self->controls[port - kThreshold] = static_cast<const float*>(data);
    } else if (port == kLatency) {
        self->latency = static_cast<float*>(data);
    }
}

// The stream starts empty on each activation, with the settings built last; a request the
// builder has not taken yet is dropped, and the first run() builds what the ports say.
void activate(LV2_Handle handle) {
    auto* self = static_cast<Instance*>(handle);
    std::lock_guard<std::mutex> lock(self->buildLock);
    self->built = self->request.number.load(std::memory_order_acquire);
    self->effect.prepare(self->rate, 2);
    self->requested = self->effect.controls();
    self->started = false;
}

// The control ports' values; an unconnected one keeps the value last asked for.
Controls readControls(const Instance& self) {
    Controls c = self.requested;
    c.listen = self.effect.controls().listen;
    c.bypass = self.effect.controls().bypass;
    auto value = [&](Port port, double& into) {
        if (self.controls[port - kThreshold] != nullptr) into = *self.controls[port - kThreshold];
    };
    auto toggle = [&](Port port, bool& into) {
        if (self.controls[port - kThreshold] != nullptr) {
            into = *self.controls[port - kThreshold] > 0.5f;
        }
    };
    value(kThreshold, c.threshold);
    value(kLength, c.maxLengthMs);
    toggle(kLink, c.link);
    toggle(kListen, c.listen);
    toggle(kBypass, c.bypass);
    return interpolate::clamped(c);
}

void run(LV2_Handle handle, uint32_t frames) {
    auto& self = *static_cast<Instance*>(handle);
    const Controls c = readControls(self);
    self.effect.setSwitches(c.listen, c.bypass);
    if (!sameRepair(c, self.requested)) {
        self.requested = c;
        if (self.schedule != nullptr) {
            self.schedule->schedule_work(self.schedule->handle, sizeof c, &c);
        } else if (!self.started) {
            // Nothing has been heard yet: the stream starts afresh with these settings, with
            // no fade from those activate() prepared (a fade would mix their repair into the
            // first 10 ms).
            std::lock_guard<std::mutex> lock(self.buildLock);
            self.effect.setControls(c);
            self.effect.prepare(self.rate, 2);
        } else {
            self.request.threshold.store(c.threshold);
            self.request.maxLengthMs.store(c.maxLengthMs);
            self.request.link.store(c.link);
            self.request.number.fetch_add(1, std::memory_order_release);
        }
    }
    if (frames > 0) self.started = true;
    if (self.latency != nullptr) *self.latency = static_cast<float>(self.effect.latency());
    if (self.inputs[0] == nullptr || self.inputs[1] == nullptr || self.outputs[0] == nullptr ||
        self.outputs[1] == nullptr) {
        return;
    }
    const float* in[2] = {self.inputs[0], self.inputs[1]};
    float* out[2] = {self.outputs[0], self.outputs[1]};
    for (uint32_t done = 0; done < frames;) {
        const int n = static_cast<int>(std::min<uint32_t>(frames - done, 1u << 20));
        const float* i2[2] = {in[0] + done, in[1] + done};
        float* o2[2] = {out[0] + done, out[1] + done};
        self.effect.process(i2, o2, n);
        done += static_cast<uint32_t>(n);
    }
}

// [the host's worker thread] Builds the repair for the settings run() asked for.
LV2_Worker_Status work(LV2_Handle handle, LV2_Worker_Respond_Function, LV2_Worker_Respond_Handle,
                       uint32_t size, const void* data) {
    if (size != sizeof(Controls)) return LV2_WORKER_ERR_UNKNOWN;
    Controls c;
    std::memcpy(&c, data, sizeof c);
    auto* self = static_cast<Instance*>(handle);
    const Controls now = self->effect.controls();
    c.listen = now.listen;
    c.bypass = now.bypass;
    self->effect.setControls(c);
    return LV2_WORKER_SUCCESS;
}

LV2_Worker_Status workResponse(LV2_Handle, uint32_t, const void*) {
    return LV2_WORKER_SUCCESS;
}

void cleanup(LV2_Handle handle) {
    delete static_cast<Instance*>(handle);
}

const LV2_Worker_Interface kWorker = {work, workResponse, nullptr};

const void* extensionData(const char* uri) {
    return std::strcmp(uri, LV2_WORKER__interface) == 0 ? &kWorker : nullptr;
}

const LV2_Descriptor kDescriptor = {identity::interpolate::kLv2Uri,
                                    instantiate,
                                    connectPort,
                                    activate,
                                    run,
                                    nullptr,
                                    cleanup,
                                    extensionData};

}  // namespace
}  // namespace quillmere::lv2interpolate

extern "C" __attribute__((visibility("default"))) const LV2_Descriptor* lv2_descriptor(
    uint32_t index) {
    return index == 0 ? &quillmere::lv2interpolate::kDescriptor : nullptr;
}
