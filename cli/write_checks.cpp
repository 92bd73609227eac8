#include "write_checks.hpp"

#include <filesystem>
#include <string>

#include "errors.hpp"

namespace quillmere::cli {

namespace {

// A path the run reads or writes, and how a message names it.
struct Use {
    audio::FileIdentity identity;
    std::string description;  // "an input (x.wav)", "the output of y.wav", ...
};

struct Uses {
    std::vector<Use> reads;
    std::vector<Use> writes;

    // Why `target` must not be written, or empty when it may.
    std::string conflict(const audio::OutputTarget& target, bool force,
                         const std::optional<audio::FileIdentity>& ownInput = {}) const {
        if (ownInput && *ownInput == target.identity) return "is the input file itself";
        for (const auto& read : reads) {
            if (read.identity == target.identity) return "is " + read.description;
        }
        for (const auto& write : writes) {
            if (write.identity == target.identity) return "is also " + write.description;
        }
        if (target.exists() && !target.writable()) {
            return "has no write permission; not replaced, even with --force";
        }
        if (target.exists() && !force) return "exists (use -f or --force to replace it)";
        return "";
    }
};

void addRead(Uses& uses, const std::string& path, std::string description) {
    if (const auto identity = audio::inputIdentity(path)) {
        uses.reads.push_back({*identity, std::move(description)});
    }
}

// Checks --save-preset or --report; throws FileError naming the option.
audio::OutputTarget checkSmallFile(Uses& uses, const char* option, const std::string& path,
                                   bool force) {
    const std::string name = std::string(option) + " " + path;
    try {
        audio::OutputTarget target = audio::inspectOutput(path);
        if (const std::string why = uses.conflict(target, force); !why.empty()) {
            throw FileError(why);
        }
        uses.writes.push_back({target.identity, std::string("the ") + option + " file"});
        return target;
    } catch (const FileError& e) {
        throw FileError(name + ": " + e.what());
    }
}

void checkJob(Uses& uses, Job& job, bool force) {
    try {
        audio::OutputTarget target = audio::inspectOutput(job.output);
        const std::string why = uses.conflict(target, force, audio::inputIdentity(job.input));
        if (!why.empty()) {
            job.refusal = "output " + job.output + " " + why;
            return;
        }
        uses.writes.push_back({target.identity, "the output of " + job.input});
        job.target = std::move(target);
    } catch (const FileError& e) {
        job.refusal = e.what();
    }
}

bool takes(const std::optional<audio::OutputTarget>& target,
           const std::optional<audio::FileIdentity>& standardOutput) {
    return target && (audio::isStandardStream(target->path) ||
                      (standardOutput && target->identity == *standardOutput));
}

}  // namespace

CheckedWrites checkWrites(const Options& options, std::vector<Job>& jobs) {
    Uses uses;
    for (const auto& job : jobs) addRead(uses, job.input, "an input (" + job.input + ")");
    if (options.presetPath) addRead(uses, *options.presetPath, "the --preset file");

    CheckedWrites checked;
    const auto standardOutput = audio::standardOutputIdentity();
    for (auto& job : jobs) {
        checkJob(uses, job, options.force);
        // INPUT OUTPUT with a folder for OUTPUT: most likely a batch was meant.
        std::error_code ec;
        if (!options.outputDir && !options.manifestPath && !job.refusal.empty() &&
            std::filesystem::is_directory(job.output, ec)) {
            job.refusal += " (did you mean -o " + job.output + "?)";
        }
        checked.standardOutputTaken =
            checked.standardOutputTaken || takes(job.target, standardOutput);
    }
    // Last, so that naming an output again here stops the whole run before it writes.
    if (options.savePresetPath) {
        checked.savedPreset =
            checkSmallFile(uses, "--save-preset", *options.savePresetPath, options.force);
    }
    if (options.reportPath) {
        checked.report = checkSmallFile(uses, "--report", *options.reportPath, options.force);
        checked.standardOutputTaken =
            checked.standardOutputTaken || takes(checked.report, standardOutput);
    }
    return checked;
}

}  // namespace quillmere::cli
