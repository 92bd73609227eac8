// Command-line options of the renderer: what the user asked for, still as given (file names
// and format names unresolved). Parsing knows nothing about audio files or the engine's
// processing; it only checks the syntax and the ranges of the values.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "state_chunk.hpp"

namespace quillmere::cli {

struct Options {
    // Parameters given by name, in ParamIndex order; unset ones come from the preset or the
    // plug-in's defaults.
    std::array<std::optional<float>, kParamCount> parameters{};
    bool removed = false;  // --removed: mix 0, only what the repair takes out
    std::optional<std::string> presetPath;
    std::optional<std::string> savePresetPath;
    std::optional<std::string> reportPath;
    std::optional<std::string> outputDir;  // -o DIR: batch mode
    int precision = 64;                    // which block routine: 32 or 64
    int blockSize = 512;
    bool align = true;
    std::optional<std::string> format;   // output container name, e.g. "flac"
    std::optional<std::string> subtype;  // output sample encoding name, e.g. "pcm24"
    int jobs = 0;                        // 0: one per core
    bool quiet = false;
    bool help = false;
    bool version = false;
    std::vector<std::string> operands;
};

inline constexpr int kMaxBlockSize = 1 << 20;

// Parses the arguments after the program name. Throws UsageError with a one-line message.
Options parseOptions(const std::vector<std::string>& args);

// The parameter set to render with: the preset (or the defaults), then every parameter given
// by name, then --removed, which sets the mix to 0.
ParameterSet resolveParameters(const Options& options, const std::optional<ParameterSet>& preset);

// The --help text.
std::string usageText();

}  // namespace quillmere::cli
