// A 32-bit x86 host may run with the x87 precision at 53 bits (Windows' setting, hosts built
// with Microsoft's compiler) or at 64 (mingw-w64's start-up code, many Linux programs). The
// plug-in's output must not depend on it, and the host's control word must survive every
// call into the plug-in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/x87_precision.hpp"
#include "tests/plugin/plugin_host.hpp"

namespace quillmere::testing {
namespace {

#if defined(__i386__)

constexpr uint16_t kPrecision64 = 0x0300;
constexpr uint16_t kPrecision53 = 0x0200;

// A tone with a click every 400 samples: the detector's excess is cubed often enough for the
// precision to show.
std::vector<double> clicks(std::size_t frames, double phase) {
    std::vector<double> out(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        out[i] = 0.3 * std::sin(0.031 * static_cast<double>(i) + phase);
        if (i % 400 == 7) out[i] += 0.9;
    }
    return out;
}

// Renders the programme through a fresh instance with the host's precision set as given,
// checking after every block that the control word is still the host's.
template <typename Sample>
std::vector<Sample> renderAt(uint16_t precision) {
    const uint16_t saved = X87PrecisionGuard::controlWord();
    const auto host =
        static_cast<uint16_t>((saved & ~X87PrecisionGuard::kPrecisionMask) | precision);
    X87PrecisionGuard::setControlWord(host);
    std::srand(77);
    std::vector<Sample> out;
    {
        PluginInstance plugin;
        plugin.setParameter(0, 0.4f);   // Filter
        plugin.setParameter(1, 0.6f);   // Window
        plugin.setParameter(2, 0.35f);  // Threshold
        plugin.setParameter(3, 0.7f);   // Surface
        const std::vector<double> left = clicks(12000, 0.0), right = clicks(12000, 1.0);
        std::vector<Sample> inL(left.begin(), left.end()), inR(right.begin(), right.end());
        std::vector<Sample> outL(left.size()), outR(left.size());
        for (std::size_t at = 0; at < left.size(); at += 500) {
            Sample* in[2] = {inL.data() + at, inR.data() + at};
            Sample* o[2] = {outL.data() + at, outR.data() + at};
            if constexpr (sizeof(Sample) == sizeof(float)) {
                plugin.effect()->processReplacing(plugin.effect(), in, o, 500);
            } else {
                plugin.effect()->processDoubleReplacing(plugin.effect(), in, o, 500);
            }
            EXPECT_EQ(X87PrecisionGuard::controlWord(), host) << "block at " << at;
        }
        out = outL;
        out.insert(out.end(), outR.begin(), outR.end());
    }
    X87PrecisionGuard::setControlWord(saved);
    return out;
}

template <typename Sample>
void expectSameBits(const std::vector<Sample>& a, const std::vector<Sample>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(std::memcmp(&a[i], &b[i], sizeof(Sample)), 0) << "sample " << i;
    }
}

// The float output rounds away what the precision changes here; this one checks above all that
// the host's control word survives the 32-bit routine.
TEST(HostPrecision, FloatOutputIsTheSameAt53And64Bits) {
    expectSameBits(renderAt<float>(kPrecision64), renderAt<float>(kPrecision53));
}

TEST(HostPrecision, DoubleOutputIsTheSameAt53And64Bits) {
    expectSameBits(renderAt<double>(kPrecision64), renderAt<double>(kPrecision53));
}

#endif

}  // namespace
}  // namespace quillmere::testing
