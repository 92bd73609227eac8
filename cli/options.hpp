// Command-line options of the renderer: what the user asked for, still as given (file names
// and format names unresolved). Parsing knows nothing about audio files or the engine's
// processing; it only checks the syntax and the ranges of the values.
//
// One table (optionTable()) describes every option: its spellings, its value, its help text
// and what it sets. Parsing and --help (and so the bash completion) all read it, so adding an
// option is one new field in Options and one row in the table.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/option_table.hpp"
#include "engine/state_chunk.hpp"

namespace quillmere::cli {

inline constexpr double kDefaultReportFloorDb = -60.0;

struct Options {
    // Parameters given by name, in ParamIndex order; unset ones come from the preset or the
    // plug-in's defaults.
    std::array<std::optional<float>, kParamCount> parameters{};
    bool removed = false;               // --removed: mix 0, only what the repair takes out
    std::optional<std::string> method;  // --method: "plugin" or "interpolate"
    // --threshold as given: the plug-in's parameter (0 ... 1, also in `parameters`) or,
    // with --method interpolate, the detection threshold in robust deviations.
    std::optional<double> threshold;
    std::string thresholdText;
    std::optional<double> maxLengthMs;  // --max-length, --order, --link: the interpolate method
    std::optional<int> order;
    bool link = false;
    std::optional<std::string> presetPath;
    std::optional<std::string> savePresetPath;
    std::optional<std::string> showPresetPath;
    std::optional<std::string> reportPath;
    double reportFloorDb = kDefaultReportFloorDb;
    std::optional<std::string> outputDir;  // -o DIR: batch mode
    int precision = 64;                    // which block routine: 32 or 64
    int blockSize = 512;
    bool align = true;
    std::optional<double> startSeconds;       // --start: where the excerpt begins
    std::optional<double> durationSeconds;    // --duration: how long it is
    std::optional<std::string> format;        // output container name, e.g. "flac"
    std::optional<std::string> subtype;       // output sample encoding name, e.g. "pcm24"
    int jobs = 0;                             // 0: one file per thread
    int threads = 0;                          // 0: one per core
    bool force = false;                       // -f: replace outputs that exist
    std::optional<std::string> manifestPath;  // --manifest: the jobs, one INPUT<TAB>OUTPUT a line
    std::optional<std::string> shard;         // --shard K/N, as given
    bool resume = false;                      // --resume: skip jobs already complete
    bool quiet = false;
    bool help = false;
    bool version = false;
    std::vector<std::string> operands;
};

inline constexpr int kMaxBlockSize = 1 << 20;

// The options that set the parameters, in ParamIndex order, without the leading "--".
inline constexpr std::string_view kParameterOptionNames[kParamCount] = {
    "filter", "window", "threshold", "surface", "mix"};

// The headings of --help, in the order they are shown.
enum class OptionGroup {
    kParameters,
    kMethod,
    kProcessing,
    kExcerpt,
    kOutput,
    kBatch,
    kReport,
    kGeneral
};

using OptionSpec = OptionRow<Options, OptionGroup>;

std::span<const OptionSpec> optionTable();

// Parses the arguments after the program name. Throws UsageError with a one-line message.
Options parseOptions(const std::vector<std::string>& args);

// The parameter set to render with: the preset (or the defaults), then every parameter given
// by name, then --removed, which sets the mix to 0.
ParameterSet resolveParameters(const Options& options, const std::optional<ParameterSet>& preset);

// Seconds from "S", "M:SS.sss" or "H:MM:SS.sss" (the seconds may have a fraction). Throws
// UsageError naming `spelling`.
double parseTime(std::string_view spelling, const std::string& text);

// The longest time --start or --duration may give, about 31 years: in frames, at any rate a
// file can have (below 2^31 Hz), it stays far inside 64 bits.
inline constexpr double kMaxTimeSeconds = 1e9;

// The --help text.
std::string usageText();
// What a run without arguments shows: the first two usage lines of the help, and where the
// rest is.
std::string usageHint();

}  // namespace quillmere::cli
