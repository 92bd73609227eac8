/*
 * Turns the parsed options into what a run needs, through two entry points that do not depend on
 * each other. makePlan resolves names, merges a preset with the options and fills the render
 * settings; planJobs pairs inputs with outputs. Options that conflict or do not apply are refused
 * with UsageError. The remaining functions go the other way and write settings back as option
 * text, which makePlan keeps in the plan and in the output's processedBy string.
 */
#include "cli/plan.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "audio/file_identity.hpp"
#include "audio/formats.hpp"
#include "cli/errors.hpp"
#include "identity/quillmere_identity.hpp"
#include "render/preset.hpp"

namespace quillmere::cli {

namespace fs = std::filesystem;

namespace {

int containerOption(const std::string& name) {
    if (const auto container = audio::containerFromName(name)) return *container;
    throw UsageError("--format: unsupported format '" + name + "' (use " +
                     audio::containerNameList() + ")");
}

int encodingOption(const std::string& name) {
    if (const auto encoding = audio::encodingFromName(name)) return *encoding;
    throw UsageError("--subtype: unsupported subtype '" + name + "' (use " +
                     audio::encodingNameList() + ")");
}

// Standard output has no file extension to tell the format by, so it gets CSV.
render::ReportFormat reportFormatOption(const std::string& path) {
    if (audio::isStandardStream(path)) return render::ReportFormat::kCsv;
    if (const auto format = render::reportFormatFor(path)) return *format;
    throw UsageError("--report " + path + ": unknown report format (use " +
                     render::reportExtensionList() + ")");
}

std::vector<Job> batchJobs(const Options& options) {
    std::error_code ec;
    const std::string& dir = *options.outputDir;
    // The error_code overloads report a failure as false instead of throwing, so a path that
    // cannot be examined ends in the second message.
    if (fs::exists(dir, ec) && !fs::is_directory(dir, ec)) {
        throw UsageError("-o " + dir + ": not a directory (-o names the folder the outputs go to)",
                         false);
    }
    if (!fs::is_directory(dir, ec)) {
        throw UsageError("-o " + dir + ": no such directory (create it with mkdir -p " + dir + ")",
                         false);
    }
    if (options.operands.empty()) throw UsageError("-o DIR given without input files");
    std::vector<Job> jobs;
    for (const auto& input : options.operands) {
        if (audio::isStandardStream(input)) {
            throw UsageError("-o DIR takes files, not standard input (-)");
        }
        // Only the last path component is kept: takes/a.wav with -o out gives out/a.wav, without
        // the takes folder.
        fs::path name = fs::path(input).filename();
        // Only the last extension is replaced, so a.b.wav keeps its a.b part.
        if (options.format) {
            name.replace_extension(audio::containerExtension(containerOption(*options.format)));
        }
        jobs.push_back(
            Job{input, (fs::path(*options.outputDir) / name).string(), {}, {}, 0, {}, {}, {}});
    }
    return jobs;
}

// The repair method and its settings: the preset's, then the options. Options that belong to
// the other method are refused rather than silently ignored.
void applyMethod(const Options& options, const std::optional<render::MethodSettings>& preset,
                 render::RenderSettings& settings) {
    const render::MethodSettings base = preset.value_or(render::MethodSettings{});
    settings.method = base.method;
    settings.interpolation = base.interpolation;
    // A given --method changes only the method; the preset's interpolation settings stay as the
    // base for the options below.
    if (options.method) {
        const auto method = render::methodFromName(*options.method);
        if (!method) {
            throw UsageError("--method: unknown method '" + *options.method +
                             "' (use plugin or interpolate)");
        }
        settings.method = *method;
    }
    interpolation::Settings& s = settings.interpolation;
    if (settings.method == render::Method::kPlugin) {
        // Written as a negated range so that NaN, which fails both comparisons, is refused as
        // well.
        if (options.threshold && !(*options.threshold >= 0.0 && *options.threshold <= 1.0)) {
            throw UsageError("--threshold: " + options.thresholdText + " is out of range 0 ... 1");
        }
        // Options not given become null and are skipped, so the message names the first misplaced
        // one.
        for (const char* name :
             {options.maxLengthMs ? "--max-length" : nullptr, options.order ? "--order" : nullptr,
              options.link ? "--link" : nullptr}) {
            if (name) throw UsageError(std::string(name) + ": only with --method interpolate");
        }
        return;
    }
    // The same option has another scale here: 10 is accepted for this method and refused for the
    // plug-in, 0.5 the reverse.
    if (options.threshold) {
        if (!(*options.threshold >= 1.0 && *options.threshold <= 1000.0)) {
            throw UsageError("--threshold: " + options.thresholdText +
                             " is out of range 1 ... 1000 for --method interpolate");
        }
        s.threshold = *options.threshold;
    }
    if (options.maxLengthMs) s.maxLengthMs = *options.maxLengthMs;
    if (options.order) s.order = *options.order;
    // The option can only switch linking on; without it, a preset's value stands.
    if (options.link) s.link = true;
    if (options.precision != 64) {
        throw UsageError("--precision 32: --method interpolate works in 64 bits only");
    }
    // The threshold is exempt because both methods take it, and its value was checked against this
    // method's range above.
    for (int i = 0; i < kParamCount; ++i) {
        if (options.parameters[i] && i != kParamThreshold) {
            throw UsageError(std::string("--") + std::string(kParameterOptionNames[i]) +
                             ": only with --method plugin");
        }
    }
    if (options.removed) throw UsageError("--removed: only with --method plugin");
}

}  // namespace

Plan makePlan(const Options& options) {
    Plan plan;
    if (options.format) plan.request.container = containerOption(*options.format);
    if (options.subtype) plan.request.encoding = encodingOption(*options.subtype);
    std::optional<ParameterSet> preset;
    std::optional<render::MethodSettings> presetMethod;
    if (options.presetPath) {
        const render::Preset loaded = render::loadPresetFile(*options.presetPath);
        preset = loaded.params;
        presetMethod = loaded.method;
    }
    // Settles the method first, so options that do not fit it are refused before the parameters
    // are resolved.
    applyMethod(options, presetMethod, plan.settings);
    plan.settings.params = resolveParameters(options, preset);
    plan.settings.precision = options.precision;
    plan.settings.blockSize = options.blockSize;
    plan.settings.align = options.align;
    plan.settings.startSeconds = options.startSeconds.value_or(0.0);
    plan.settings.durationSeconds = options.durationSeconds;
    if (options.reportPath) plan.report = reportFormatOption(*options.reportPath);
    plan.records = options.manifestPath.has_value();
    plan.manifest = options.manifestPath.value_or("");
    plan.resume = options.resume;
    plan.force = options.force;
    // Regions are looked for unless the run is quiet and no report is wanted, so plan.report must
    // be set by now.
    plan.settings.findRegions = !options.quiet || plan.report;
    // Decibels to linear amplitude: -60 gives 0.001, -20 gives 0.1.
    plan.settings.regionLevel = std::pow(10.0, options.reportFloorDb / 20.0);
    // Must follow the assignments above, since it reads the method, parameters, precision,
    // alignment and excerpt from the settings.
    plan.settingsText = describeSettings(plan.settings, options.reportFloorDb);
    plan.request.processedBy =
        "quillmere " + std::string(identity::kVersionText) + " " + plan.settingsText;
    return plan;
}

// to_chars without a precision gives the fewest digits that read back exactly in the argument's
// own type, so a float must not be widened first: 0.3f gives 0.3, but as a double
// 0.30000001192092896. The longest double takes 24 characters, so 32 are enough and the error code
// is not needed.
template <typename Number>
std::string shortestText(Number value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}
// The template body is visible only in this file, so other files link against these
// instantiations; another number type needs its own line here.
template std::string shortestText<float>(float);
template std::string shortestText<double>(double);

std::string parameterOptions(const ParameterSet& params) {
    std::string text;
    for (int i = 0; i < kParamCount; ++i) {
        text += std::string(i ? " --" : "--") + std::string(kParameterOptionNames[i]) + " " +
                shortestText(params[i]);
    }
    return text;
}

std::string methodOptions(const render::MethodSettings& m) {
    if (m.method == render::Method::kPlugin) return "--method plugin";
    const interpolation::Settings& s = m.interpolation;
    std::string text = "--method interpolate --threshold " + shortestText(s.threshold) +
                       " --max-length " + shortestText(s.maxLengthMs);
    if (s.order > 0) text += " --order " + std::to_string(s.order);
    if (s.link) text += " --link";
    return text;
}

namespace {

// " --start S --duration D" for an excerpt, empty for the whole file.
std::string excerptOptions(const render::RenderSettings& settings) {
    std::string text;
    // A start of 0 is the same as none, while a duration is written whenever it is set; each piece
    // brings its own leading space.
    if (settings.startSeconds > 0.0) text += " --start " + shortestText(settings.startSeconds);
    if (settings.durationSeconds) text += " --duration " + shortestText(*settings.durationSeconds);
    return text;
}

}  // namespace

std::string describeSettings(const render::RenderSettings& settings, double reportFloorDb) {
    std::string text;
    // This method is accepted in 64 bits only, so its text carries no precision.
    if (settings.method == render::Method::kInterpolate) {
        text = methodOptions({settings.method, settings.interpolation});
    } else {
        text = parameterOptions(settings.params);
        text += " --precision " + std::to_string(settings.precision);
        if (!settings.align) text += " --no-align";
    }
    text += excerptOptions(settings);
    // An exact comparison is enough, because an untouched option still holds this very constant.
    if (reportFloorDb != kDefaultReportFloorDb) {
        text += " --report-floor " + shortestText(reportFloorDb);
    }
    return text;
}

std::vector<Job> planJobs(const Options& options) {
    if (!options.manifestPath && (options.shard || options.resume)) {
        throw UsageError(std::string(options.shard ? "--shard" : "--resume") +
                         " needs --manifest FILE");
    }
    if (options.outputDir) return batchJobs(options);
    const bool presetOnly = options.savePresetPath || options.showPresetPath;
    // Saving or showing a preset needs no files, but with any operand the usual INPUT OUTPUT pair
    // is required.
    if (presetOnly && options.operands.empty()) return {};
    if (options.operands.size() != 2) {
        throw UsageError(options.operands.size() < 2 ? "missing OUTPUT (or -o DIR)"
                                                     : "too many files (use -o DIR for a batch)");
    }
    return {Job{options.operands[0], options.operands[1], {}, {}, 0, {}, {}, {}}};
}

}  // namespace quillmere::cli
