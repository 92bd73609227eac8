// ffmpeg's adeclick filter as a peer method: Debian's `ffmpeg` binary (found on PATH) runs
// over the damaged material written to a 32-bit float WAV in a private temporary folder, and
// its output is read back and lined up sample for sample with the input.
#pragma once

#include <cstdint>
#include <string>

#include "bench/quality/damaged_material.hpp"
#include "bench/quality/quality_metrics.hpp"

namespace quillmere::quality {

struct FfmpegRun {
    Output output;             // as long as the input, aligned to it (no regions)
    int64_t outputFrames = 0;  // what ffmpeg wrote
    int64_t lag = 0;           // output frame lag + n holds input frame n
    double correlation = 0.0;  // normalised, of the aligned output with the input
};

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread (and the threads it starts later)
// and starts a thread that receives them: it ends a running ffmpeg, removes the temporary
// folder in use, then ends the process by the same signal. Call once from main first.
void removeTemporariesOnInterrupt();

// Runs `adeclick` (with `=options` when they are not empty). Throws std::runtime_error
// naming the file or program and the reason when ffmpeg fails or its output cannot be
// lined up with the input.
FfmpegRun runAdeclick(const Material& material, const std::string& options);

}  // namespace quillmere::quality
