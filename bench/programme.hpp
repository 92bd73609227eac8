// The programme the end-to-end benchmarks render: 44.1 kHz stereo float WAV, fixed seed.
#pragma once

#include <cstdint>
#include <string>

namespace quillmere::bench {

inline constexpr int kRate = 44100;

// Quiet tones, noise and sparse clicks (about 44 a second per channel, one sample in
// `clickShare`) that stand out of the envelope, so the repair engages, like a worn record.
void writeProgramme(const std::string& path, int seconds, uint32_t seed,
                    double clickShare = 0.0005);

}  // namespace quillmere::bench
