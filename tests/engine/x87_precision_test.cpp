// On 32-bit x86 the C library's pow runs on the x87 unit, whose results depend on the
// precision the host has set. The engine sets it for its block routines and the block
// quantities, so hosts at 53 and at 64 bits get the same output, and gets the host's control
// word back afterwards. Elsewhere there is no x87 precision to set.
#include "engine/x87_precision.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "tests/engine/test_support.hpp"

namespace quillmere::testing {
namespace {

#if defined(__i386__)

constexpr uint16_t kPrecision64 = 0x0300;
constexpr uint16_t kPrecision53 = 0x0200;

// Sets the host's precision for the test's lifetime, like a host that runs at that setting.
class HostPrecision {
  public:
    explicit HostPrecision(uint16_t precision) : saved_(X87PrecisionGuard::controlWord()) {
        X87PrecisionGuard::setControlWord(
            static_cast<uint16_t>((saved_ & ~X87PrecisionGuard::kPrecisionMask) | precision));
    }
    ~HostPrecision() { X87PrecisionGuard::setControlWord(saved_); }
    uint16_t word() const { return X87PrecisionGuard::controlWord(); }

  private:
    uint16_t saved_;
};

std::array<float, kParamCount> heavySettings() {
    return {0.4f, 0.6f, 0.35f, 0.7f, 1.0f};
}

// What one run gives: the output and, for the routines that write it, the removed component.
struct Rendered {
    Stereo output;
    Stereo removed;
};

enum class Routine { kDouble, kDoubleWithRemoved };

Rendered renderWith(ProcessingEngine& engine, const Stereo& in, Routine routine) {
    const std::size_t n = in.size();
    Rendered r{{std::vector<double>(n), std::vector<double>(n)},
               {std::vector<double>(n), std::vector<double>(n)}};
    for (std::size_t at = 0; at < n; at += 256) {
        const auto frames = static_cast<int32_t>(std::min<std::size_t>(256, n - at));
        const double* i[2] = {in.left.data() + at, in.right.data() + at};
        double* o[2] = {r.output.left.data() + at, r.output.right.data() + at};
        double* removed[2] = {r.removed.left.data() + at, r.removed.right.data() + at};
        if (routine == Routine::kDoubleWithRemoved) {
            engine.processDoubleWithRemoved(i, o, removed, frames, 44100.0f);
        } else {
            engine.processDoubleReplacing(i, o, frames, 44100.0f);
        }
    }
    return r;
}

Rendered renderAt(uint16_t precision, Routine routine, const Stereo& in) {
    HostPrecision host(precision);
    const uint16_t before = host.word();
    auto engine = makeEngine(0xFFFF8123u, 0xFFFFA001u);
    setParameters(*engine, heavySettings());
    Rendered r = renderWith(*engine, in, routine);
    EXPECT_EQ(host.word(), before) << "the host's control word was not restored";
    return r;
}

// Two tones and a click every 400 samples in the left channel: the detector's excess is
// cubed often enough for the precision to show.
Stereo tonesAndClicks(std::size_t frames) {
    Stereo s{std::vector<double>(frames), std::vector<double>(frames)};
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i);
        s.left[i] = 0.3 * std::sin(t * 0.031) + (i % 400 == 7 ? 0.9 : 0.0);
        s.right[i] = 0.3 * std::sin(t * 0.029 + 0.5);
    }
    return s;
}

// The 64-bit routines show it: the 32-bit one widens float input, whose cubes come out the
// same at both precisions nearly always, and rounds its output to float.
class X87Precision : public ::testing::TestWithParam<Routine> {};

TEST_P(X87Precision, OutputIsTheSameAtTheHostsPrecisionOf53And64Bits) {
    const Stereo in = tonesAndClicks(20000);
    const Rendered at64 = renderAt(kPrecision64, GetParam(), in);
    const Rendered at53 = renderAt(kPrecision53, GetParam(), in);
    EXPECT_TRUE(sameBits(at64.output, at53.output));
    EXPECT_TRUE(sameBits(at64.removed, at53.removed));
}

INSTANTIATE_TEST_SUITE_P(Routines, X87Precision,
                         ::testing::Values(Routine::kDouble, Routine::kDoubleWithRemoved),
                         [](const ::testing::TestParamInfo<Routine>& info) {
                             return std::string(
                                 info.param == Routine::kDouble ? "Double" : "DoubleWithRemoved");
                         });

::testing::AssertionResult sameQuantities(const BlockQuantities& a, const BlockQuantities& b) {
    const double x[] = {a.rateScale, a.filterCoeff,    a.envelopeCoeff, a.holdDecay,
                        a.farOffset, a.thresholdLevel, a.surfaceAmount, a.wet};
    const double y[] = {b.rateScale, b.filterCoeff,    b.envelopeCoeff, b.holdDecay,
                        b.farOffset, b.thresholdLevel, b.surfaceAmount, b.wet};
    for (std::size_t i = 0; i < std::size(x); ++i) {
        if (std::memcmp(&x[i], &y[i], sizeof(double)) != 0) {
            return ::testing::AssertionFailure() << "value " << i << ": " << x[i] << " vs " << y[i];
        }
    }
    if (a.leadOffset != b.leadOffset || a.windowLength != b.windowLength ||
        a.halfWindow != b.halfWindow) {
        return ::testing::AssertionFailure() << "the integer quantities differ";
    }
    return ::testing::AssertionSuccess();
}

template <typename F>
auto atPrecision(uint16_t precision, F f) {
    HostPrecision host(precision);
    return f();
}

// Every parameter value 0, 1/65536, ... 1 at once: the squares of the filter and envelope
// terms differ between the two precisions at some of them (the test makes sure).
TEST(X87Precision, BlockQuantitiesAreTheSameAtBothPrecisions) {
    int sensitive = 0;
    for (int k = 0; k <= 65536; ++k) {
        const float v = static_cast<float>(k) / 65536.0f;
        const double term = materialize(static_cast<double>(v) * 0.618 + 0.1);
        const auto square = [term] { return std::pow(term, 2.0); };
        if (atPrecision(kPrecision64, square) != atPrecision(kPrecision53, square)) ++sensitive;

        const std::array<float, kParamCount> params = {v, 1.0f - v, v, v, 1.0f};
        const auto derive = [&params] { return deriveBlockQuantities(params, 44100.0f); };
        ASSERT_TRUE(
            sameQuantities(atPrecision(kPrecision64, derive), atPrecision(kPrecision53, derive)))
            << "parameters at " << v;
    }
    EXPECT_GT(sensitive, 0) << "fixture no longer tells the precisions apart";
}

#endif

}  // namespace
}  // namespace quillmere::testing
