// The effect's worst block per rate and block length as a plain program, for the targets
// without Google Benchmark (the Windows editions, run under wine):
//   effect_worst_block [ROUNDS [WORK_PER_SECOND [RATE]]]
// (3 rounds, the effect's own budget, the rates 44.1 ... 384 kHz) prints one line per case,
// the same figures as effect_benchmark's counters.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "bench/quality/worst_block.hpp"

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const long long work = argc > 2 ? std::atoll(argv[2]) : 0;
    const int only = argc > 3 ? std::atoi(argv[3]) : 0;
    std::printf("%7s %6s %9s %9s %9s %7s %9s %8s %10s %8s\n", "rate", "block", "block_ms",
                "worst_ms", "mean_ms", "share", "wall_ms", "refused", "unrepaired", "overruns");
    for (const int rate : {44100, 48000, 96000, 192000, 384000}) {
        if (only > 0 && rate != only) continue;
        for (const int block : {64, 256, 512, 1024}) {
            const auto w = quillmere::quality::measureWorstBlock(rate, block, rounds, work);
            std::printf("%7d %6d %9.3f %9.3f %9.4f %7.3f %9.3f %8lld %10lld %8lld\n", rate, block,
                        w.blockMs, w.worstMs, w.meanMs, w.worstMs / w.blockMs, w.worstWallMs,
                        static_cast<long long>(w.refused), static_cast<long long>(w.unrepaired),
                        static_cast<long long>(w.overruns));
            std::fflush(stdout);
        }
    }
    return 0;
}
