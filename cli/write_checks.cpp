#include "cli/write_checks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "batch/record.hpp"
#include "cli/errors.hpp"
#include "cli/merged_report.hpp"

namespace quillmere::cli {

namespace {

constexpr const char* kExistsMessage = "exists (use -f or --force to replace it)";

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
        if (target.exists() && !force) return kExistsMessage;
        return "";
    }
};

void addRead(Uses& uses, const std::string& path, std::string description) {
    // An input without an identity is left out, so no output can clash with it.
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
            // Thrown inside the try so that the handler below puts the option and path in front,
            // as in "--report r.json: exists (use -f or --force to replace it)".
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
        // Reached only by an admitted output, so a refused job does not block a later one that
        // names the same file.
        uses.writes.push_back({target.identity, "the output of " + job.input});
        job.target = std::move(target);
    } catch (const FileError& e) {
        // A failed inspection also ends as this job's refusal and leaves the other jobs alone.
        job.refusal = e.what();
    }
}

// A sidecar larger than this is none of ours.
constexpr std::size_t kSidecarPeek = 1 << 20;

// The start of a regular file (nothing of anything else: a FIFO put there is not waited for).
std::string peek(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st {};
    std::string text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        text.resize(static_cast<std::size_t>(kSidecarPeek));
        const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
        text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    ::close(fd);
    return text;
}

bool isOurRecord(const audio::OutputTarget& target) {
    try {
        batch::parseRecord(peek(target.file));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool isOurReport(const audio::OutputTarget& target) {
    const std::string text = peek(target.file);
    const std::string first = text.substr(0, text.find('\n'));
    const auto headers = reportHeaders();
    return text.find('\n') != std::string::npos &&
           std::find(headers.begin(), headers.end(), first) != headers.end();
}

// Checks the file `path` that `job` writes beside its output; sets the job's refusal and
// returns nothing when it must not be written.
std::optional<audio::OutputTarget> checkSidecar(Uses& uses, Job& job, const std::string& path,
                                                const char* what,
                                                bool (*isOurs)(const audio::OutputTarget&),
                                                bool force) {
    try {
        audio::OutputTarget target = audio::inspectOutput(path);
        std::string why;
        if (target.kind == audio::OutputKind::kStream) {
            why = "is not a regular file";
        } else {
            // One of ours is replaced as the output is; anything else only with --force.
            const bool ours = target.exists() && isOurs(target);
            why = uses.conflict(target, force || ours, audio::inputIdentity(job.input));
            if (why == kExistsMessage) {
                why = std::string("exists and is not a ") + what +
                      " of quillmere (use -f or --force to replace it)";
            }
        }
        if (!why.empty()) {
            job.refusal = std::string(what) + " " + path + " " + why;
            return std::nullopt;
        }
        uses.writes.push_back({target.identity, std::string("the ") + what + " of " + job.input});
        return target;
    } catch (const FileError& e) {
        job.refusal = std::string(what) + " " + path + ": " + e.what();
        return std::nullopt;
    }
}

void checkSidecars(Uses& uses, Job& job, bool force) {
    job.recordTarget = checkSidecar(uses, job, batch::recordPath(job.output), "completion record",
                                    isOurRecord, force);
    if (job.recordTarget && !job.report.empty()) {
        job.reportTarget = checkSidecar(uses, job, job.report, "report", isOurReport, force);
    }
    if (!job.refusal.empty()) job.target.reset();
}

bool takes(const std::optional<audio::OutputTarget>& target,
           const std::optional<audio::FileIdentity>& standardOutput) {
    // The identity comparison also catches an output path that names the very file standard output
    // is redirected to.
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
    // With --resume an existing output is judged by its record when the job runs.
    const bool replaceOutputs = options.force || (options.manifestPath && options.resume);
    for (auto& job : jobs) {
        checkJob(uses, job, replaceOutputs);
        if (options.manifestPath && job.target) checkSidecars(uses, job, options.force);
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
