// The worst block of Quillmere Interpolate, the real-time effect: the quality bench's music
// under dense crackle (200 micro-clicks a second, fixed seed), stereo, through the effect's
// 32-bit block routine in host blocks of one length, on one core. The figure that matters to
// a host is the slowest block against the block's duration: a block that takes longer than
// it lasts is a dropout, whatever the average. The solves refused and the frames handed out
// unrepaired show whether the work was done in full (both 0: the output is the renderer's).
//
// A block's cost is the thread's processor time in it on Linux (what the effect takes, not
// the time the system gives to others meanwhile); on Windows, and so under wine, whose
// thread times move in steps of a scheduler tick, it is the wall time. The wall time's worst,
// which preemption inflates, is kept beside it everywhere.
#pragma once

#include <cstdint>

namespace quillmere::quality {

struct WorstBlock {
    double blockMs = 0.0;      // a block's duration
    double worstMs = 0.0;      // the slowest block's cost
    double meanMs = 0.0;       // the mean block's cost
    double worstWallMs = 0.0;  // the slowest block in wall time
    int64_t refused = 0;       // solves refused (runs left as they are)
    int64_t unrepaired = 0;    // frames handed out as the input
    int64_t overruns = 0;      // blocks past their budget because frames were due
};

// Six seconds of the material at `rate` in blocks of `block` frames, `rounds` times through
// a new effect each (with a work budget of `workPerSecond` operations per second of audio
// when positive, else the effect's own); the worst and the counts over all rounds.
WorstBlock measureWorstBlock(int rate, int block, int rounds, int64_t workPerSecond = 0);

}  // namespace quillmere::quality
