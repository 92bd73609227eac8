// Test material for the interpolating repair: fixed-seed programmes, clicks at chosen
// places, and a helper that runs a repairer over a whole signal.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

#include "interpolation/repairer.hpp"

namespace quillmere::testing {

using interpolation::DetectionAhead;
using interpolation::Repairer;
using interpolation::RunListener;
using interpolation::RunOutcome;
using interpolation::RunReport;
using interpolation::Settings;

using Signal = std::vector<double>;

// Three partials and a little noise: music-like, well modelled.
inline Signal tones(int64_t frames, double rate, uint32_t seed = 1, double noise = 1e-4) {
    // A fixed seed repeats the same noise from run to run. std::normal_distribution leaves its
    // algorithm to the standard library, so another library may give other samples.
    std::mt19937 gen(seed);
    std::normal_distribution<double> n(0.0, noise);
    Signal x(frames);
    for (int64_t i = 0; i < frames; ++i) {
        const double t = i / rate;
        // The partials' levels add up to 0.5, so the sum stays within that but for the noise.
        x[i] = 0.3 * std::sin(2 * std::numbers::pi * 440.0 * t) +
               0.15 * std::sin(2 * std::numbers::pi * 1250.0 * t + 1.0) +
               0.05 * std::sin(2 * std::numbers::pi * 3100.0 * t + 2.0) + n(gen);
    }
    return x;
}

inline Signal whiteNoise(int64_t frames, double level, uint32_t seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> n(0.0, level);
    Signal x(frames);
    for (auto& v : x) v = n(gen);
    return x;
}

struct Placed {
    int64_t at;
    Signal shape;
};

// x comes by value, so the caller keeps the undamaged signal to compare with. Shapes are added,
// not written over, and overlapping ones sum. The index is unchecked: at must be 0 or more, and at
// plus the shape's length no more than x's.
inline Signal withClicks(Signal x, const std::vector<Placed>& clicks) {
    for (const auto& c : clicks) {
        for (std::size_t i = 0; i < c.shape.size(); ++i) x[c.at + i] += c.shape[i];
    }
    return x;
}

class Collect : public RunListener {
  public:
    void run(const RunReport& r) override { reports.push_back(r); }
    std::vector<RunReport> reports;
};

struct Result {
    std::vector<Signal> out;
    std::vector<RunReport> reports;
};

// Runs the repairer over the channels, pushing `block` frames at a time.
// With `ahead` (one channel only), the blocks' detection is offered from there.
inline Result repairAll(const std::vector<Signal>& in, double rate, const Settings& settings = {},
                        int block = 512, DetectionAhead* ahead = nullptr,
                        int64_t* takenAhead = nullptr) {
    // The first channel's length stands for the whole input: in must hold one or two channels, as
    // the pointer arrays below have two places, and a second must be at least as long.
    const auto frames = static_cast<int64_t>(in[0].size());
    const int channels = static_cast<int>(in.size());
    Repairer repairer(settings, rate, channels, block);
    repairer.setDetectionAhead(ahead);
    Collect collect;
    repairer.setListener(&collect);
    Result r;
    // The filler lies far outside the test signals, so a frame that was not written stands out in
    // a comparison.
    r.out.assign(channels, Signal(frames, -999.0));
    int64_t written = 0;
    // Pulls until nothing more comes. A request is capped at the frames still missing, so it
    // doesn't reach past the end of out: with 20480 of 22050 frames written, blocks of 4096 ask
    // for 1570.
    auto drain = [&] {
        for (;;) {
            double* out[2] = {nullptr, nullptr};
            for (int c = 0; c < channels; ++c) out[c] = r.out[c].data() + written;
            const int n =
                repairer.pull(out, static_cast<int>(std::min<int64_t>(block, frames - written)));
            if (n == 0) return;
            written += n;
        }
    };
    for (int64_t at = 0; at < frames; at += block) {
        const double* ptrs[2] = {nullptr, nullptr};
        for (int c = 0; c < channels; ++c) ptrs[c] = in[c].data() + at;
        const int n = static_cast<int>(std::min<int64_t>(block, frames - at));
        if (repairer.push(ptrs, n) != n) throw std::runtime_error("push refused frames");
        drain();
    }
    // finish() has to come before the last drain: after it no more input follows, and what the
    // repairer still holds can come out.
    repairer.finish();
    drain();
    if (written != frames) throw std::runtime_error("output length differs from the input's");
    r.reports = collect.reports;
    if (takenAhead != nullptr) *takenAhead = repairer.blocksTakenAhead();
    return r;
}

// Whether sample i of channel c lies inside a repaired run.
inline bool inRepaired(const std::vector<RunReport>& reports, int channel, int64_t i) {
    // The range is half open: start 100 and length 3 cover 100 to 102. Runs with another outcome,
    // such as kOverBudget, don't count.
    for (const auto& r : reports) {
        if (r.channel == channel && r.outcome == RunOutcome::kRepaired && i >= r.start &&
            i < r.start + r.length) {
            return true;
        }
    }
    return false;
}

}  // namespace quillmere::testing
