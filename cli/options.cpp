/*
 * Holds the renderer's options as one constant table and turns a command line into Options with
 * it. parseOptions() passes the table to parseArguments(), which calls the function of each row it
 * meets; that function checks the value with the parse helpers here and stores it, or throws
 * UsageError. The help text is made from the same table, group by group, and the short usage hint
 * is cut from that help. Parameters stay unset until named, so that resolveParameters() can later
 * lay them over a preset or the defaults.
 */
#include "cli/options.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "cli/errors.hpp"
#include "cli/merge_command.hpp"

namespace quillmere::cli {

namespace {

// Spellings arrive as string_view, which cannot be joined to a literal with +; the messages need a
// string to start from.
std::string named(std::string_view spelling) {
    return std::string(spelling);
}

// The whole text must be a number: "5ms" is refused because strtod stops at the "m". NaN must be
// refused here, since it would pass the range tests of the callers, where both comparisons with it
// are false.
double parseNumber(std::string_view option, const std::string& text) {
    if (text.empty()) throw UsageError(named(option) + ": empty value");
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value)) {
        throw UsageError(named(option) + ": '" + text + "' is not a number");
    }
    return value;
}

// Both bounds are allowed values. `rangeText` is what the message shows for them and is not
// derived from `low` and `high`, so change them together.
double parseInRange(std::string_view option, const std::string& text, double low, double high,
                    const char* rangeText) {
    const double value = parseNumber(option, text);
    if (value < low || value > high) {
        throw UsageError(named(option) + ": " + text + " is out of range " + rangeText);
    }
    return value;
}

// Read in base 10, so "010" is ten, and "4.5" is refused because the parse stops at the point. The
// range is tested while the value is still a long; the cast to int then loses nothing.
int parseInteger(std::string_view option, const std::string& text, int low, int high) {
    if (text.empty()) throw UsageError(named(option) + ": empty value");
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (end != text.c_str() + text.size() || errno == ERANGE) {
        throw UsageError(named(option) + ": '" + text + "' is not a whole number");
    }
    if (value < low || value > high) {
        throw UsageError(named(option) + ": " + text + " is out of range " + std::to_string(low) +
                         " ... " + std::to_string(high));
    }
    return static_cast<int>(value);
}

// The index is a template argument so that each parameter gets a plain function, which fits the
// `apply` pointer of a table row; a lambda capturing the index would not. Storing a value also
// marks the parameter as given by name, which makes it win over a preset.
template <int Index>
void setParameter(Options& o, std::string_view spelling, const std::string& value) {
    o.parameters[Index] = static_cast<float>(parseInRange(spelling, value, 0.0, 1.0, "0 ... 1"));
}

using OG = OptionGroup;

// clang-format off
constexpr OptionSpec kOptions[] = {
    {"--filter", 0, "X", "corner of the repair low-pass (default 0.5)", OG::kParameters,
     setParameter<kParamFilter>},
    {"--window", 0, "X", "detection window and repair speed (default 0.5)", OG::kParameters,
     setParameter<kParamWindow>},
    {"--threshold", 0, "X",
     "detection threshold (default 0.5); with --method interpolate,\n"
     "in robust deviations of the prediction error (default 10;\n"
     "1 ... 1000)",
     OG::kParameters,
     [](Options& o, std::string_view s, const std::string& v) {
         // Kept apart from the plug-in parameter because the range depends on --method, which may
         // come later on the command line. "0.3" sets both `threshold` and the parameter; "10"
         // sets `threshold` and leaves the parameter alone.
         o.threshold = parseNumber(s, v);
         o.thresholdText = v;
         // Above 1 it can only be the interpolate method's; the method decides later.
         if (*o.threshold < 0.0) {
             throw UsageError(named(s) + ": " + v + " is out of range 0 ... 1");
         }
         if (*o.threshold > 1000.0) {
             throw UsageError(named(s) + ": " + v +
                              " is out of range 0 ... 1 (1 ... 1000 with --method interpolate)");
         }
         if (*o.threshold >= 0.0 && *o.threshold <= 1.0) {
             o.parameters[kParamThreshold] = static_cast<float>(*o.threshold);
         }
     }},
    {"--surface", 0, "X", "surface smoothing amount (default 0.5)", OG::kParameters,
     setParameter<kParamSurface>},
    {"--mix", 0, "X", "dry/wet: 1 repaired, 0 what the repair removes (default 1)",
     OG::kParameters, setParameter<kParamDryWet>},
    {"--removed", 0, "", "write only what the repair takes out (mix 0)", OG::kParameters,
     [](Options& o, std::string_view, const std::string&) { o.removed = true; }},
    {"--preset", 0, "FILE",
     "load parameters from a 20-byte state chunk or an .fxp preset;\n"
     "parameters given by name override it",
     OG::kParameters, [](Options& o, std::string_view, const std::string& v) { o.presetPath = v; }},
    {"--save-preset", 0, "FILE", "write the parameters as an .fxp preset (no INPUT needed)",
     OG::kParameters,
     [](Options& o, std::string_view, const std::string& v) { o.savePresetPath = v; }},
    {"--show-preset", 0, "FILE",
     "print the five values a preset holds, as a host shows them and\n"
     "as numbers (no INPUT needed)",
     OG::kParameters,
     [](Options& o, std::string_view, const std::string& v) { o.showPresetPath = v; }},
    {"--method", 0, "NAME",
     "plugin (default): the plug-in's sound; interpolate: replace\n"
     "only the damaged samples, leave every other one as it is",
     OG::kMethod, [](Options& o, std::string_view, const std::string& v) { o.method = v; }},
    {"--max-length", 0, "MS",
     "interpolate: longest run repaired, longer ones are left as\n"
     "they are and reported (default 5; 0.05 ... 50)",
     OG::kMethod,
     [](Options& o, std::string_view s, const std::string& v) {
         o.maxLengthMs = parseInRange(s, v, 0.05, 50.0, "0.05 ... 50");
     }},
    {"--order", 0, "N",
     "interpolate: model order (default: from the rate, 8 ... 80)", OG::kMethod,
     [](Options& o, std::string_view s, const std::string& v) { o.order = parseInteger(s, v, 1, 200); }},
    {"--link", 0, "",
     "interpolate: a click in one channel of a pair also marks the\n"
     "other where it stands out at half the threshold",
     OG::kMethod, [](Options& o, std::string_view, const std::string&) { o.link = true; }},
    {"--precision", 0, "32|64",
     "block routine: 64 (default) writes the engine's doubles,\n"
     "32 runs the plug-in's 32-bit path with its float dither",
     OG::kProcessing,
     [](Options& o, std::string_view s, const std::string& v) {
         // Compared as text, so "64.0" or "064" is refused, and the choice below has just these
         // two cases to tell apart.
         if (v != "32" && v != "64") {
             throw UsageError(named(s) + ": '" + v + "' is neither 32 nor 64");
         }
         o.precision = v == "32" ? 32 : 64;
     }},
    {"--block", 0, "N", "block size in frames (default 512)", OG::kProcessing,
     [](Options& o, std::string_view s, const std::string& v) {
         o.blockSize = parseInteger(s, v, 1, kMaxBlockSize);
     }},
    {"--no-align", 0, "", "keep the effect's output delay, as a host hears it", OG::kProcessing,
     [](Options& o, std::string_view, const std::string&) { o.align = false; }},

    {"--start", 0, "TIME",
     "write only from TIME on (seconds, M:SS.sss or 1m30s); the output is\n"
     "that span of the whole file's render, sample for sample",
     OG::kExcerpt,
     [](Options& o, std::string_view s, const std::string& v) { o.startSeconds = parseTime(s, v); }},
    {"--duration", 0, "TIME", "write only TIME of the output (seconds, M:SS.sss or 1m30s)",
     OG::kExcerpt,
     [](Options& o, std::string_view s, const std::string& v) {
         // parseTime() accepts 0, which --start needs, so an empty span has to be refused here.
         o.durationSeconds = parseTime(s, v);
         if (*o.durationSeconds <= 0.0) throw UsageError(named(s) + ": must be above 0");
     }},

    {"", 'o', "DIR", "batch: write each output under DIR with its input's name", OG::kOutput,
     [](Options& o, std::string_view, const std::string& v) { o.outputDir = v; }},
    {"--format", 0, "NAME",
     "wav, aiff, flac, ogg, rf64, w64 or caf (default: from OUTPUT's\n"
     "extension, which must name one; a stream without one: the input's)",
     OG::kOutput, [](Options& o, std::string_view, const std::string& v) { o.format = v; }},
    {"--subtype", 0, "NAME",
     "pcm16, pcm24, pcm32, float, double or vorbis (default: the\n"
     "input's, when the format can hold it)",
     OG::kOutput, [](Options& o, std::string_view, const std::string& v) { o.subtype = v; }},
    {"--force", 'f', "",
     "replace an OUTPUT, --report or --save-preset file that exists\n"
     "(never one without write permission, nor an input)",
     OG::kOutput, [](Options& o, std::string_view, const std::string&) { o.force = true; }},
    {"--jobs", 'j', "N",
     "files rendered in parallel in a batch (default: one per thread);\n"
     "never more than --threads N: a larger N is capped to it, with a\n"
     "warning",
     OG::kOutput,
     [](Options& o, std::string_view s, const std::string& v) {
         o.jobs = parseInteger(s, v, 1, 4096);
     }},
    {"--threads", 0, "N",
     "threads in all (default: all cores, or -j's N when that is\n"
     "more); a batch renders one file per thread, a single file runs\n"
     "its steps on up to four; the output is the same whatever N",
     OG::kOutput,
     [](Options& o, std::string_view s, const std::string& v) {
         o.threads = parseInteger(s, v, 1, 4096);
     }},

    {"--manifest", 0, "FILE",
     "the jobs, one INPUT<TAB>OUTPUT a line ('#' comments; paths\n"
     "relative to FILE's folder); every line is checked first",
     OG::kBatch, [](Options& o, std::string_view, const std::string& v) { o.manifestPath = v; }},
    {"--shard", 0, "K/N",
     "render only the manifest's jobs K, K+N, K+2N, ... (default:\n"
     "the Slurm array task's, else all)",
     OG::kBatch, [](Options& o, std::string_view, const std::string& v) { o.shard = v; }},
    {"--resume", 0, "",
     "skip jobs whose output is complete (its .quillmere.json record\n"
     "matches); redo the others only with --force",
     OG::kBatch, [](Options& o, std::string_view, const std::string&) { o.resume = true; }},

    {"--report", 0, "FILE",
     "list the repaired regions of every file; the extension picks\n"
     "the form: .csv (a table), .json (summaries and regions),\n"
     ".txt (an Audacity label track) or .html (a page to look at:\n"
     "timelines and drawings of the largest repairs)",
     OG::kReport, [](Options& o, std::string_view, const std::string& v) { o.reportPath = v; }},
    {"--report-floor", 0, "DB",
     "the level in dBFS a repair must exceed to count as a region\n"
     "(default -60; -200 ... 0)",
     OG::kReport,
     [](Options& o, std::string_view s, const std::string& v) {
         // A negative level can be typed as a separate argument: parseArguments() takes the one
         // after the option as its value even when it starts with "-", so "--report-floor -60"
         // works.
         o.reportFloorDb = parseInRange(s, v, -200.0, 0.0, "-200 ... 0");
     }},
    {"--quiet", 'q', "", "no summary, no progress display", OG::kGeneral,
     [](Options& o, std::string_view, const std::string&) { o.quiet = true; }},
    {"--help", 'h', "", "this text", OG::kGeneral,
     [](Options& o, std::string_view, const std::string&) { o.help = true; }},
    {"--version", 'V', "", "version", OG::kGeneral,
     [](Options& o, std::string_view, const std::string&) { o.version = true; }},
};
// clang-format on

struct GroupHeading {
    OptionGroup group;
    std::string_view title;
};

// The order here is the order of the help. An option whose group has no heading would still be
// parsed but would not appear in the help.
constexpr GroupHeading kHeadings[] = {
    {OG::kParameters, "Parameters (each 0 ... 1, defaults as in the plug-in):"},
    {OG::kMethod, "Repair method:"},
    {OG::kProcessing, "Processing:"},
    {OG::kExcerpt, "Excerpt (the engine still runs from the start of the file):"},
    {OG::kOutput, "Output:"},
    {OG::kBatch, "Batches (with --manifest; --report .SUFFIX writes OUTPUT.SUFFIX per job):"},
    {OG::kReport, "Report:"},
    {OG::kGeneral, "General:"},
};

}  // namespace

std::span<const OptionSpec> optionTable() {
    return kOptions;
}

namespace {

// Marked noreturn because the callers go on after it as if the text had passed, with no return of
// their own.
[[noreturn]] void notATime(std::string_view spelling, const std::string& text) {
    throw UsageError(named(spelling) + ": '" + text +
                     "' is not a time (seconds, M:SS.sss, H:MM:SS.sss or 1h2m3.5s)");
}

// "1h2m3.5s", "30s", "1m30s", "2m": whole hours and minutes, then seconds that may have a
// fraction, each unit at most once and in that order.
double parseUnitTime(std::string_view spelling, const std::string& text) {
    double hours = 0.0, minutes = 0.0, seconds = 0.0;
    std::size_t begin = 0;
    // The unit letters still allowed. Each one found is removed together with those before it:
    // after "1h" it is "ms", after "2m" just "s". In "1m2m" or "1m2h" the second letter is
    // therefore not found and the text is refused.
    std::string_view units = "hms";
    while (begin < text.size()) {
        const std::size_t end = text.find_first_not_of("0123456789.", begin);
        // No end means a number without a unit, as the 30 in "1m30"; an end at the start means a
        // unit without a number, as in "ms".
        if (end == std::string::npos || end == begin) notATime(spelling, text);
        const std::size_t unit = units.find(text[end]);
        const std::string number = text.substr(begin, end - begin);
        if (unit == std::string_view::npos ||
            (text[end] != 's' && number.find('.') != std::string::npos)) {
            notATime(spelling, text);
        }
        // The number holds digits and points alone, but may still be malformed: parseNumber()
        // refuses "1.2.3".
        const double value = parseNumber(spelling, number);
        (text[end] == 'h' ? hours : text[end] == 'm' ? minutes : seconds) = value;
        units.remove_prefix(unit + 1);
        begin = end + 1;
    }
    // The limit of 60 holds just below a larger unit that is above zero: "90s" is a minute and a
    // half, while "1m90s" is refused. The next test does the same for minutes after hours.
    if ((hours > 0.0 || minutes > 0.0) && seconds >= 60.0) {
        throw UsageError(named(spelling) + ": '" + text +
                         "' has 60 seconds or more after a minute");
    }
    if (hours > 0.0 && minutes >= 60.0) {
        throw UsageError(named(spelling) + ": '" + text + "' has 60 minutes or more after an hour");
    }
    // As the H:MM:SS form adds them, so that both give the same frame.
    return (hours * 60.0 + minutes) * 60.0 + seconds;
}

// "SS.sss", "M:SS.sss" or "H:MM:SS.sss".
double parseClockTime(std::string_view spelling, const std::string& text) {
    // Up to two "N:" groups before the seconds; each must be a plain whole number.
    double total = 0.0;
    std::size_t begin = 0;
    int groups = 0;
    for (std::size_t colon; (colon = text.find(':', begin)) != std::string::npos;) {
        const std::string part = text.substr(begin, colon - begin);
        // Counted before the checks, so a third colon is refused whatever precedes it, as is an
        // empty group such as the one in ":30".
        if (++groups > 2 || part.empty() ||
            part.find_first_not_of("0123456789") != std::string::npos) {
            notATime(spelling, text);
        }
        // Each group shifts the earlier ones up by a factor of 60. For "1:02:03.5" the total is 1,
        // then 62, and the return gives 62 * 60 + 3.5 = 3723.5.
        total = total * 60.0 + parseNumber(spelling, part);
        begin = colon + 1;
    }
    const std::string secondsText = text.substr(begin);
    // Checked first because strtod would also take signs, exponents and hexadecimal. Empty
    // seconds, as in "1:", pass this test and are refused by parseNumber().
    if (secondsText.find_first_not_of("0123456789.") != std::string::npos) {
        notATime(spelling, text);
    }
    const double seconds = parseNumber(spelling, secondsText);
    // Without a colon any number of seconds will do: "90" is accepted, "1:90" is not.
    if (groups > 0 && seconds >= 60.0) {
        throw UsageError(named(spelling) + ": '" + text + "' has 60 seconds or more after ':'");
    }
    return total * 60.0 + seconds;
}

}  // namespace

double parseTime(std::string_view spelling, const std::string& text) {
    // One unit letter anywhere selects the unit form, so "30s" goes there and "30" or "0:30" to
    // the clock form. Mixed forms such as "1:30s" fail in the unit parser at the colon.
    const double time = !text.empty() && text.find_first_of("hms") != std::string::npos
                            ? parseUnitTime(spelling, text)
                            : parseClockTime(spelling, text);
    // Beyond it (or at infinity, where the groups overflow) a time in frames would overflow.
    if (!(time <= kMaxTimeSeconds)) {
        throw UsageError(named(spelling) + ": '" + text + "' is longer than " +
                         std::to_string(static_cast<int64_t>(kMaxTimeSeconds)) + " seconds");
    }
    return time;
}

Options parseOptions(const std::vector<std::string>& args) {
    Options options;
    // The rows fill `options` while parsing, in the order of the arguments, so for a repeated
    // option with a single value the last one wins. --help merely sets a flag: an unknown option
    // after it still throws.
    options.operands = parseArguments(optionTable(), args, options);
    return options;
}

ParameterSet resolveParameters(const Options& options, const std::optional<ParameterSet>& preset) {
    // From weakest to strongest: the defaults or a whole preset, then the parameters given by
    // name, then --removed. The test is for presence, so a parameter explicitly set to 0 also
    // overrides the preset.
    ParameterSet params = preset ? *preset : kParamDefaults;
    for (int i = 0; i < kParamCount; ++i) {
        if (options.parameters[i]) params[i] = *options.parameters[i];
    }
    // Done last, so it wins over --mix wherever the two stand on the command line.
    if (options.removed) params[kParamDryWet] = 0.0f;
    return params;
}

std::string usageHint() {
    const std::string help = usageText();
    // Finds the second newline, so the hint shows the first two usage lines; usageText() must keep
    // starting with them.
    const std::size_t second = help.find('\n', help.find('\n') + 1);
    return help.substr(0, second + 1) + "Try 'quillmere --help' for more information.\n";
}

std::string usageText() {
    std::string text =
        "Usage: quillmere [options] INPUT OUTPUT\n"
        "       quillmere [options] -o DIR INPUT...\n"
        "       quillmere [options] --manifest FILE\n"
        "       quillmere " +
        std::string(kMergeCommand) +
        " [options] DIR...   (see its --help)\n"
        "Repairs clicks and crackle in audio files with the Quillmere effect.\n";
    // The whole table is searched for each heading, so rows of a group need not be adjacent, and
    // they appear in table order.
    for (const auto& heading : kHeadings) {
        text += "\n";
        text += heading.title;
        text += "\n";
        for (const auto& option : kOptions) {
            if (option.group == heading.group) text += helpEntry(option);
        }
    }
    // These examples depend on the table: "--thre" would match both --threshold and --threads,
    // while "--thresh" matches one. Likewise -f and -q must stay flags, and -j an option with a
    // value, for the bundles to be right.
    text +=
        "\nLong options also take --name=value and may be abbreviated while unambiguous\n"
        "(--thresh); short ones may be bundled (-fq, -qj4); -- ends the options.\n"
        "Exit status: 0 success, 1 one or more files failed, 2 bad command line or preset.\n"
        "See quillmere(1) for the details.\n";
    return text;
}

}  // namespace quillmere::cli
