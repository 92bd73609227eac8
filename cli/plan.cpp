#include "plan.hpp"

#include <filesystem>
#include <set>

#include "errors.hpp"
#include "formats.hpp"
#include "preset.hpp"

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

std::vector<Job> batchJobs(const Options& options) {
    std::error_code ec;
    if (!fs::is_directory(*options.outputDir, ec)) {
        throw UsageError("-o " + *options.outputDir + ": no such directory");
    }
    if (options.operands.empty()) throw UsageError("-o DIR given without input files");
    std::vector<Job> jobs;
    std::set<std::string> outputs;
    for (const auto& input : options.operands) {
        fs::path name = fs::path(input).filename();
        if (options.format) {
            name.replace_extension(audio::containerExtension(containerOption(*options.format)));
        }
        Job job{input, (fs::path(*options.outputDir) / name).string(), {}, 0, {}};
        const std::string key = fs::weakly_canonical(job.output, ec).string();
        if (!outputs.insert(key).second) {
            for (const auto& earlier : jobs) {
                if (earlier.output == job.output) job.duplicateOf = earlier.input;
            }
            if (job.duplicateOf.empty()) job.duplicateOf = "an earlier input";
        }
        jobs.push_back(job);
    }
    return jobs;
}

}  // namespace

Plan makePlan(const Options& options) {
    Plan plan;
    if (options.format) plan.request.container = containerOption(*options.format);
    if (options.subtype) plan.request.encoding = encodingOption(*options.subtype);
    std::optional<ParameterSet> preset;
    if (options.presetPath) preset = render::loadPresetFile(*options.presetPath);
    plan.settings.params = resolveParameters(options, preset);
    plan.settings.precision = options.precision;
    plan.settings.blockSize = options.blockSize;
    plan.settings.align = options.align;
    plan.report = options.reportPath.has_value();
    plan.records = options.manifestPath.has_value();
    plan.manifest = options.manifestPath.value_or("");
    plan.resume = options.resume;
    plan.settings.findRegions = !options.quiet || plan.report;
    return plan;
}

std::vector<Job> planJobs(const Options& options) {
    if (!options.manifestPath && (options.shard || options.resume)) {
        throw UsageError(std::string(options.shard ? "--shard" : "--resume") +
                         " needs --manifest FILE");
    }
    if (options.outputDir) return batchJobs(options);
    if (options.operands.size() != 2) {
        throw UsageError(options.operands.size() < 2 ? "missing OUTPUT (or -o DIR)"
                                                     : "too many files (use -o DIR for a batch)");
    }
    return {Job{options.operands[0], options.operands[1], {}, 0, {}}};
}

}  // namespace quillmere::cli
