// Helpers of the engine's tests: engines on the heap with given noise states, block runners,
// bit comparisons and NaN checks. Programme material comes from the shared signals.hpp.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/processing_engine.hpp"
#include "tests/engine/engine_test_access.hpp"
#include "tests/support/c_library.hpp"
#include "tests/support/signals.hpp"

namespace quillmere::testing {

using Access = EngineTestAccess;

// Engines are about 65 KB; keep them off the stack.
inline std::unique_ptr<ProcessingEngine> makeEngine(uint32_t seedL = 1, uint32_t seedR = 1) {
    return std::make_unique<ProcessingEngine>(NoiseSeeds{seedL, seedR});
}

inline void setParameters(ProcessingEngine& engine, const std::array<float, kParamCount>& p) {
    for (int i = 0; i < kParamCount; ++i) engine.setParameter(i, p[static_cast<std::size_t>(i)]);
}

// Keeps a product from being fused with a following sum by the compiler.
inline double materialize(double x) {
    // The empty asm claims to read and write x in memory, so the compiler must store the product
    // as a rounded double and reload it; it can't carry the multiplication into a later sum.
    asm("" : "+m"(x));
    return x;
}

// Each double is rounded to float here, so a caller that needs the same input for the 64-bit
// routine must widen the rounded values, not reuse the originals.
inline std::vector<float> toFloat(const std::vector<double>& v) {
    return std::vector<float>(v.begin(), v.end());
}

// Runs the whole material through one routine in blocks of the given size.
template <typename Sample>
Stereo render(ProcessingEngine& engine, const std::vector<Sample>& left,
              const std::vector<Sample>& right, float rate, std::size_t block) {
    // The left channel sets the length, so the right one must be at least as long. A block of 0
    // would never advance the loop on non-empty input.
    std::vector<Sample> outL(left.size()), outR(right.size());
    for (std::size_t start = 0; start < left.size(); start += block) {
        // The last block takes what is left: 1000 samples in blocks of 512 run as 512 and 488. The
        // engine is the same throughout, so its state carries over from block to block.
        const auto n = static_cast<int32_t>(std::min(block, left.size() - start));
        const Sample* in[2] = {left.data() + start, right.data() + start};
        Sample* out[2] = {outL.data() + start, outR.data() + start};
        if constexpr (std::is_same_v<Sample, float>) {
            engine.processReplacing(in, out, n, rate);
        } else {
            engine.processDoubleReplacing(in, out, n, rate);
        }
    }
    // Widening float to double is exact, so results of the 32-bit routine can still be compared
    // for equality.
    return Stereo{std::vector<double>(outL.begin(), outL.end()),
                  std::vector<double>(outR.begin(), outR.end())};
}

inline Stereo renderDouble(ProcessingEngine& engine, const Stereo& in, float rate,
                           std::size_t block = 512) {
    return render<double>(engine, in.left, in.right, rate, block);
}

inline Stereo renderFloat(ProcessingEngine& engine, const Stereo& in, float rate,
                          std::size_t block = 512) {
    return render<float>(engine, toFloat(in.left), toFloat(in.right), rate, block);
}

inline ::testing::AssertionResult allFinite(const std::vector<double>& v) {
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (!std::isfinite(v[i])) {
            return ::testing::AssertionFailure() << "sample " << i << " is " << v[i];
        }
    }
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult allFinite(const Stereo& s) {
    auto left = allFinite(s.left);
    // The right channel is checked only once the left has passed, so a failure names the first bad
    // channel.
    if (!left) return left << " (left)";
    auto right = allFinite(s.right);
    if (!right) return right << " (right)";
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult sameBits(const std::vector<double>& a,
                                           const std::vector<double>& b) {
    // Checked first, because the loop indexes b by the size of a.
    if (a.size() != b.size()) return ::testing::AssertionFailure() << "sizes differ";
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Comparing bytes tells 0.0 from -0.0 and accepts two NaNs with the same bits, where ==
        // would do the opposite in both cases.
        if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0) {
            return ::testing::AssertionFailure()
                   << "sample " << i << ": " << a[i] << " vs " << b[i];
        }
    }
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult sameBits(const Stereo& a, const Stereo& b) {
    auto left = sameBits(a.left, b.left);
    if (!left) return left << " (left)";
    auto right = sameBits(a.right, b.right);
    if (!right) return right << " (right)";
    return ::testing::AssertionSuccess();
}

}  // namespace quillmere::testing
