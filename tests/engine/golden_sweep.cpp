/*
 * Renders generated stereo inputs through freshly built engines and reduces the output bits of
 * each render to one 64-bit hash. sweep() makes an input once and pairs it with each parameter
 * set; caseHash() turns the routine name into template arguments, and renderHash() feeds the
 * engine in uneven blocks and hashes the finished buffers. No engine state passes between cases,
 * since each render starts from the same seeds. Generator seeds, lengths and parameter values feed
 * the hashes, and case names are the table's keys, so changing any of them invalidates recorded
 * entries.
 */
#include "tests/engine/golden_sweep.hpp"

#include <array>
#include <cstring>
#include <limits>
#include <memory>

#include "engine/processing_engine.hpp"
#include "tests/support/signals.hpp"

namespace quillmere::testing::golden {
namespace {

// Inputs must hold at least this many frames: renderHash() reads up to it without looking at the
// vector sizes.
constexpr std::size_t kFrames = 3000;
// Block sizes used in turn, so that block boundaries fall everywhere in the rings.
constexpr std::array<std::size_t, 5> kBlocks = {1, 7, 64, 333, 512};

struct ParameterCase {
    const char* name;
    std::array<float, kParamCount> values;  // Filter, Window, Threshold, Surface, Dry/Wet
};

// Names must be unique, since they end the table's keys: a map keeps one entry per key, so a
// duplicate would upset the case count.
constexpr ParameterCase kParameterCases[] = {
    {"zero", {0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
    {"default", {0.5f, 0.5f, 0.5f, 0.5f, 1.0f}},
    {"one", {1.0f, 1.0f, 1.0f, 1.0f, 1.0f}},
    {"light", {0.5f, 0.5f, 0.6f, 0.25f, 1.0f}},
    {"heavy", {0.4f, 0.6f, 0.35f, 0.7f, 1.0f}},
    {"half-mix", {0.2f, 0.8f, 0.3f, 0.7f, 0.5f}},
    {"removed", {0.9f, 0.1f, 0.75f, 0.9f, 0.0f}},
    {"short-window", {0.75f, 0.02f, 0.45f, 0.1f, 0.8f}},
    {"no-surface", {0.3f, 0.4f, 0.55f, 0.0f, 1.0f}},
};

Stereo clicks() {
    return programme(kFrames, 2024);
}

Stereo silence() {
    return Stereo{std::vector<double>(kFrames, 0.0), std::vector<double>(kFrames, 0.0)};
}

// Values on both sides of the silence floor (1.18e-23), subnormals, and faint clicks.
Stereo tiny() {
    Xorshift gen(77);
    const double levels[] = {1.18e-23, 1.1799999999999999e-23, 3e-24, 1e-300, 5e-324, 1e-20, 1e-12,
                             1e-7};
    Stereo s{std::vector<double>(kFrames), std::vector<double>(kFrames)};
    for (std::size_t i = 0; i < kFrames; ++i) {
        // The left sample keeps the exact magnitude of a listed level and varies only in sign,
        // while the right one is scaled as well. In the float routines 1e-300 and 5e-324 become
        // zero on conversion.
        s.left[i] = levels[gen.next() % 8] * (gen.chance(2) ? 1.0 : -1.0);
        s.right[i] = levels[gen.next() % 8] * gen.bipolar();
        if (gen.chance(300)) s.left[i] = 1e-3;
    }
    return s;
}

// Programme with NaNs, infinities and samples beyond the input ceiling sprinkled in.
Stereo nonFinite() {
    Stereo s = programme(kFrames, 31);
    Xorshift gen(5);
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(), 1e200, -1e151};
    for (std::size_t i = 0; i < kFrames; ++i) {
        // A bad value is picked only on a hit, so later draws depend on earlier hits: adding or
        // reordering a draw changes the rest of the input.
        if (gen.chance(97)) s.left[i] = bad[gen.next() % 5];
        if (gen.chance(89)) s.right[i] = bad[gen.next() % 5];
    }
    return s;
}

struct InputCase {
    const char* name;
    Stereo (*make)();
};

constexpr InputCase kInputCases[] = {
    {"clicks", clicks}, {"silence", silence}, {"tiny", tiny}, {"nonfinite", nonFinite}};

// FNV-1a, 64 bits, over the bytes of a sample array.
template <typename T>
void hashInto(uint64_t& h, const std::vector<T>& v) {
    // Working on bytes tells 0.0 from -0.0 and one NaN pattern from another, which comparing
    // values would not. The hash carries on from the h passed in, so the order of calls matters.
    for (const T& x : v) {
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, &x, sizeof(T));
        for (unsigned char b : bytes) {
            h ^= b;
            h *= 0x100000001b3ull;
        }
    }
}

template <typename Sample, bool kRemoved>
uint64_t renderHash(const std::array<float, kParamCount>& params, const Stereo& in, float rate) {
    auto engine = std::make_unique<ProcessingEngine>(kFirstInstanceSeeds);
    for (int i = 0; i < kParamCount; ++i) engine->setParameter(i, params[i]);
    const std::vector<Sample> inL(in.left.begin(), in.left.end());
    const std::vector<Sample> inR(in.right.begin(), in.right.end());
    std::vector<Sample> outL(kFrames), outR(kFrames);
    // The removed component is double even when the samples are float.
    std::vector<double> removedL(kFrames), removedR(kFrames);
    std::size_t start = 0;
    for (std::size_t b = 0; start < kFrames; ++b) {
        // One turn of the block sizes covers 917 frames. Three turns reach 2751, then 1, 7 and 64
        // reach 2823, and the next block is cut from 333 to 177 to end at 3000.
        const auto n = static_cast<int32_t>(std::min(kBlocks[b % kBlocks.size()], kFrames - start));
        const Sample* inputs[2] = {inL.data() + start, inR.data() + start};
        Sample* outputs[2] = {outL.data() + start, outR.data() + start};
        double* removed[2] = {removedL.data() + start, removedR.data() + start};
        // The choice is made at compile time because the routines take different sample pointer
        // types, so the branches for the other type must not be instantiated.
        if constexpr (std::is_same_v<Sample, float> && kRemoved) {
            engine->processReplacingWithRemoved(inputs, outputs, removed, n, rate);
        } else if constexpr (std::is_same_v<Sample, float>) {
            engine->processReplacing(inputs, outputs, n, rate);
        } else if constexpr (kRemoved) {
            engine->processDoubleWithRemoved(inputs, outputs, removed, n, rate);
        } else {
            engine->processDoubleReplacing(inputs, outputs, n, rate);
        }
        start += static_cast<std::size_t>(n);
    }
    uint64_t h = 0xcbf29ce484222325ull;
    hashInto(h, outL);
    hashInto(h, outR);
    // The removed signal joins the same hash, so a change in it alone still fails the case.
    if (kRemoved) {
        hashInto(h, removedL);
        hashInto(h, removedR);
    }
    return h;
}

uint64_t caseHash(const std::string& routine, const std::array<float, kParamCount>& params,
                  const Stereo& in, float rate) {
    if (routine == "float") return renderHash<float, false>(params, in, rate);
    if (routine == "float+removed") return renderHash<float, true>(params, in, rate);
    if (routine == "double") return renderHash<double, false>(params, in, rate);
    // Any name not matched above lands here, so a new routine needs its own branch before this
    // line.
    return renderHash<double, true>(params, in, rate);
}

}  // namespace

const std::vector<std::string>& routines() {
    static const std::vector<std::string> names = {"float", "float+removed", "double",
                                                   "double+removed"};
    return names;
}

const std::vector<float>& rates() {
    static const std::vector<float> values = {8000.0f,  11025.0f, 22050.0f,  44100.0f,
                                              48000.0f, 96000.0f, 192000.0f, 384000.0f};
    return values;
}

std::vector<Hash> sweep(const std::string& routine, float rate) {
    std::vector<Hash> hashes;
    for (const InputCase& input : kInputCases) {
        const Stereo in = input.make();
        for (const ParameterCase& params : kParameterCases) {
            // The first key for "float" at 44100 is "float/44100/clicks/zero". The rate loses its
            // fraction here, so two rates must differ in their whole part. Four inputs by nine
            // parameter sets give 36 hashes per call.
            hashes.push_back({routine + "/" + std::to_string(static_cast<long>(rate)) + "/" +
                                  input.name + "/" + params.name,
                              caseHash(routine, params.values, in, rate)});
        }
    }
    return hashes;
}

}  // namespace quillmere::testing::golden
