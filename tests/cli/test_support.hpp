// Helpers of the end-to-end tests: small audio files written and read with libsndfile, the
// quillmere binary run as a child process (through the shared runner, in the shared temporary
// folder), and reference renders made directly with the engine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/state_chunk.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace quillmere::testing {

struct Audio {
    int channels = 0;
    int sampleRate = 0;
    int format = 0;               // libsndfile format word
    std::vector<double> samples;  // interleaved
    int64_t frames() const {
        return channels ? static_cast<int64_t>(samples.size()) / channels : 0;
    }
    double at(int64_t frame, int channel) const { return samples[frame * channels + channel]; }
};

void writeAudio(const std::string& path, const Audio& audio);
Audio readAudio(const std::string& path);
// Raw bytes of a file.
std::vector<unsigned char> readBytes(const std::string& path);
void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes);
// A file's bytes as text; empty when it cannot be read.
std::string readText(const std::string& path);
bool pathExists(const std::string& path);

// A fixed-seed test signal: quiet noise and tones with `clicks` loud single-sample clicks.
Audio testSignal(int channels, int64_t frames, int sampleRate, int format, int clicks = 6);

// Runs the quillmere binary with `args`; its stdout and stderr are captured in files of `dir`.
RunResult runQuillmere(const TempDir& dir, const std::vector<std::string>& args,
                       RunLimits limits = {});

// What the renderer must write: every channel pair through a fresh engine starting from
// kFirstInstanceSeeds, with the output delay dropped and flushed with silence (or kept, when
// !align). Precision 64 uses processDoubleReplacing, 32 processReplacing.
std::vector<double> referenceRender(const Audio& input, const ParameterSet& params,
                                    int precision = 64, bool align = true);

}  // namespace quillmere::testing
