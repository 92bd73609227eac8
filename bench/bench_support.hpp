// What the end-to-end benchmarks share: a fixed-seed programme written as 44.1 kHz stereo
// float WAV, a scratch folder, and the quillmere binary run as a child process.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quillmere::bench {

inline constexpr int kRate = 44100;

// Quiet tones, noise and sparse clicks (about 44 a second per channel) that stand out of
// the envelope, so the repair engages, like a worn record.
void writeProgramme(const std::string& path, int seconds, uint32_t seed);

// A new folder under $TMPDIR (or /tmp).
std::string makeScratchFolder();

// Starts quillmere with `args`, its stdout to /dev/null. Throws when it cannot.
pid_t startQuillmere(std::vector<std::string> args);
// Waits for it; throws unless it exited with status 0.
void finishQuillmere(pid_t pid);

inline void runQuillmere(std::vector<std::string> args) {
    finishQuillmere(startQuillmere(std::move(args)));
}

}  // namespace quillmere::bench
