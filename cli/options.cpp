#include "options.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "errors.hpp"

namespace quillmere::cli {

namespace {

struct ParameterOption {
    std::string_view name;
    int index;
};

constexpr std::array<ParameterOption, kParamCount> kParameterOptions = {{
    {"--filter", kParamFilter},
    {"--window", kParamWindow},
    {"--threshold", kParamThreshold},
    {"--surface", kParamSurface},
    {"--mix", kParamDryWet},
}};

// Options that take a value, long and short forms.
constexpr std::array<std::string_view, 15> kValueOptions = {
    "--filter", "--window",      "--threshold", "--surface",   "--mix",
    "--preset", "--save-preset", "--report",    "--precision", "--block",
    "--format", "--subtype",     "--jobs",      "-o",          "-j"};

bool takesValue(std::string_view name) {
    for (auto candidate : kValueOptions) {
        if (candidate == name) return true;
    }
    return false;
}

double parseNumber(std::string_view option, const std::string& text) {
    if (text.empty()) throw UsageError(std::string(option) + ": empty value");
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value)) {
        throw UsageError(std::string(option) + ": '" + text + "' is not a number");
    }
    return value;
}

int parseInteger(std::string_view option, const std::string& text, int low, int high) {
    if (text.empty()) throw UsageError(std::string(option) + ": empty value");
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (end != text.c_str() + text.size() || errno == ERANGE) {
        throw UsageError(std::string(option) + ": '" + text + "' is not a whole number");
    }
    if (value < low || value > high) {
        throw UsageError(std::string(option) + ": " + text + " is out of range " +
                         std::to_string(low) + " ... " + std::to_string(high));
    }
    return static_cast<int>(value);
}

float parseParameter(std::string_view option, const std::string& text) {
    const double value = parseNumber(option, text);
    if (value < 0.0 || value > 1.0) {
        throw UsageError(std::string(option) + ": " + text + " is out of range 0 ... 1");
    }
    return static_cast<float>(value);
}

void applyOption(Options& options, std::string_view name, const std::string& value) {
    for (const auto& parameter : kParameterOptions) {
        if (parameter.name == name) {
            options.parameters[parameter.index] = parseParameter(name, value);
            return;
        }
    }
    if (name == "--preset") {
        options.presetPath = value;
    } else if (name == "--save-preset") {
        options.savePresetPath = value;
    } else if (name == "--report") {
        options.reportPath = value;
    } else if (name == "-o") {
        options.outputDir = value;
    } else if (name == "--precision") {
        if (value != "32" && value != "64") {
            throw UsageError("--precision: '" + value + "' is neither 32 nor 64");
        }
        options.precision = value == "32" ? 32 : 64;
    } else if (name == "--block") {
        options.blockSize = parseInteger(name, value, 1, kMaxBlockSize);
    } else if (name == "--format") {
        options.format = value;
    } else if (name == "--subtype") {
        options.subtype = value;
    } else if (name == "-j" || name == "--jobs") {
        options.jobs = parseInteger(name, value, 1, 4096);
    }
}

bool applyFlag(Options& options, std::string_view name) {
    if (name == "--removed") {
        options.removed = true;
    } else if (name == "--no-align") {
        options.align = false;
    } else if (name == "-q" || name == "--quiet") {
        options.quiet = true;
    } else if (name == "-h" || name == "--help") {
        options.help = true;
    } else if (name == "-V" || name == "--version") {
        options.version = true;
    } else {
        return false;
    }
    return true;
}

}  // namespace

Options parseOptions(const std::vector<std::string>& args) {
    Options options;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            options.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = arg;
        std::optional<std::string> inlineValue;
        if (arg.starts_with("--")) {
            if (const auto eq = arg.find('='); eq != std::string::npos) {
                name = arg.substr(0, eq);
                inlineValue = arg.substr(eq + 1);
            }
        } else if (arg.size() > 2 && takesValue(arg.substr(0, 2))) {
            name = arg.substr(0, 2);  // -j4, -oDIR
            inlineValue = arg.substr(2);
        }
        if (takesValue(name)) {
            if (!inlineValue) {
                if (i + 1 >= args.size()) throw UsageError(name + ": missing value");
                inlineValue = args[++i];
            }
            applyOption(options, name, *inlineValue);
        } else if (inlineValue || !applyFlag(options, name)) {
            throw UsageError("unknown option '" + arg + "'");
        }
    }
    return options;
}

ParameterSet resolveParameters(const Options& options, const std::optional<ParameterSet>& preset) {
    ParameterSet params = preset ? *preset : kParamDefaults;
    for (int i = 0; i < kParamCount; ++i) {
        if (options.parameters[i]) params[i] = *options.parameters[i];
    }
    if (options.removed) params[kParamDryWet] = 0.0f;
    return params;
}

std::string usageText() {
    return R"(Usage: quillmere [options] INPUT OUTPUT
       quillmere [options] -o DIR INPUT...
Repairs clicks and crackle in audio files with the Quillmere effect.

Parameters (each 0 ... 1, defaults as in the plug-in):
  --filter X        corner of the repair low-pass (default 0.5)
  --window X        detection window and repair speed (default 0.5)
  --threshold X     detection threshold (default 0.5)
  --surface X       surface smoothing amount (default 0.5)
  --mix X           dry/wet: 1 repaired, 0 what the repair removes (default 1)
  --removed         write only what the repair takes out (mix 0)
  --preset FILE     load parameters from a 20-byte state chunk or an .fxp preset;
                    parameters given by name override it
  --save-preset FILE  write the parameters as an .fxp preset (no INPUT needed)

Processing:
  --precision 32|64 block routine: 64 (default) writes the engine's doubles,
                    32 runs the plug-in's 32-bit path with its float dither
  --block N         block size in frames (default 512)
  --no-align        keep the effect's output delay, as a host hears it

Output:
  -o DIR            batch: write each output under DIR with its input's name
  --format NAME     wav, aiff, flac or ogg (default: from OUTPUT's extension,
                    else the input's)
  --subtype NAME    pcm16, pcm24, pcm32, float, double or vorbis (default: the
                    input's, when the format can hold it)
  --report FILE.csv list the repaired regions of every file
  -j N              files rendered in parallel in a batch (default: all cores)
  -q                no summary, no progress bar
  -h, --help        this text
  -V, --version     version

Exit status: 0 success, 1 one or more files failed, 2 bad command line or preset.
)";
}

}  // namespace quillmere::cli
