// The interpolating repair of a whole recording in one pass, as the renderer drives it: one
// repairer for the pair (or the mono channel), the input pushed in blocks of 4096 frames, the
// end of the input announced, every finished frame pulled. Where the renderer is built it is
// checked to give the renderer's output bit for bit (OfflineRepair in renderer_match_test),
// so that the targets without the renderer (Windows) hold the effect against the same sound.
#pragma once

#include <algorithm>
#include <cstdint>

#include "interpolation/repairer.hpp"
#include "tests/interpolate_effect/crackle.hpp"

namespace quillmere::testing {

// The repaired recording for the input from frame `from` on.
inline Planar offlineRepair(const Planar& x, int64_t from, int rate,
                            const interpolation::Settings& settings) {
    constexpr int kBlock = 4096;
    const int channels = static_cast<int>(x.size());
    const auto frames = static_cast<int64_t>(x[0].size());
    interpolation::Repairer repairer(settings, rate, channels, kBlock);
    Planar y(channels, std::vector<double>(static_cast<std::size_t>(frames - from)));
    int64_t pulled = 0;
    auto pullAll = [&] {
        for (;;) {
            double* out[2] = {y[0].data() + pulled, y[channels - 1].data() + pulled};
            const int n = repairer.pull(
                out, static_cast<int>(std::min<int64_t>(kBlock, frames - from - pulled)));
            if (n == 0) return;
            pulled += n;
        }
    };
    for (int64_t at = from; at < frames; at += kBlock) {
        const int n = static_cast<int>(std::min<int64_t>(kBlock, frames - at));
        const double* in[2] = {x[0].data() + at, x[channels - 1].data() + at};
        repairer.push(in, n);
        pullAll();
    }
    repairer.finish();
    pullAll();
    return y;
}

}  // namespace quillmere::testing
