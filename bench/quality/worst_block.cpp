/*
 * Times a real-time effect block by block over damaged stereo music and keeps the slowest block.
 * The material is built once and converted to float before any timing, then each round streams it
 * through a new effect. Both clocks are read around each process call, and the maxima, the counts
 * and the mean gather in one result.
 */
#include "bench/quality/worst_block.hpp"

#include <algorithm>
#include <chrono>
#include <vector>

#include "bench/quality/damaged_material.hpp"
#include "bench/quality/recorded_damage.hpp"
#include "interpolate_effect/interpolate_effect.hpp"

#if !defined(_WIN32)
#include <time.h>
#endif

namespace quillmere::quality {

namespace {

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The clock a block's cost is read from (see the header).
double costSeconds() {
#if defined(_WIN32)
    return wallSeconds();
#else
    // Counts only this thread's processor time, so work the effect did on another thread would not
    // show.
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
#endif
}

}  // namespace

WorstBlock measureWorstBlock(int rate, int block, int rounds, int64_t workPerSecond) {
    Material m = makeMaterial({Programme::kMusic, rate, 6.0, 1});
    damage(m, Damage::kDense, 7);
    const int64_t frames = m.frames();
    std::vector<float> in[2], out[2];
    for (int ch = 0; ch < 2; ++ch) {
        in[ch].assign(m.damaged[ch].begin(), m.damaged[ch].end());
        out[ch].assign(frames, 0.0f);
    }
    WorstBlock w;
    double total = 0.0;
    int64_t blocks = 0;
    for (int round = 0; round < rounds; ++round) {
        interpolate::InterpolateEffect effect;
        if (workPerSecond > 0) effect.setWorkPerSecond(workPerSecond);
        effect.prepare(rate, 2);
        // A tail shorter than a block is left out: 1000 frames in blocks of 512 give one call.
        for (int64_t at = 0; at + block <= frames; at += block) {
            const float* i[2] = {in[0].data() + at, in[1].data() + at};
            float* o[2] = {out[0].data() + at, out[1].data() + at};
            // The wall readings enclose the cost readings, so the wall figure also includes
            // reading the cost clock.
            const double startWall = wallSeconds();
            const double start = costSeconds();
            effect.process(i, o, block);
            const double took = costSeconds() - start;
            const double wall = wallSeconds() - startWall;
            w.worstMs = std::max(w.worstMs, took * 1e3);
            w.worstWallMs = std::max(w.worstWallMs, wall * 1e3);
            total += took;
            ++blocks;
        }
        // The counts are the highest of one round, not sums: rounds with 2 and 5 refusals give 5.
        w.refused = std::max(w.refused, effect.refusals());
        w.unrepaired = std::max(w.unrepaired, effect.underruns());
        w.overruns = std::max(w.overruns, effect.overruns());
    }
    // Starting from 1e3 keeps the division in floating point: 512 frames at 44100 give about 11.6
    // ms.
    w.blockMs = 1e3 * block / rate;
    w.meanMs = blocks > 0 ? total / static_cast<double>(blocks) * 1e3 : 0.0;
    return w;
}

}  // namespace quillmere::quality
