/*
 * Ties a manifest job's output to a record that a later run can check. When writing, the job's
 * input is fingerprinted before the render, the finished output is digested through its
 * descriptor, and then the report and the record go to disk, the record last because it holds the
 * report's digest. When resuming, the record is read back and held against the current settings,
 * the output and the report. Both directions build the settings with the same function, so the two
 * sides have the same shape. No state is kept between calls: everything passes through the
 * arguments and the files.
 */
#include "cli/completion_record.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "audio/formats.hpp"
#include "audio/whole_file.hpp"
#include "batch/record.hpp"
#include "cli/errors.hpp"
#include "cli/merged_report.hpp"
#include "identity/quillmere_identity.hpp"
#include "render/method_preset.hpp"
#include "render/report.hpp"

namespace quillmere::cli {

namespace fs = std::filesystem;

namespace {

nlohmann::json summaryRecord(const render::RenderStats& s) {
    // 96000 frames written at 48000 Hz give 2.0 seconds; a rate of 0 gives 0.0 instead of a
    // division by zero.
    const double seconds = s.sampleRate > 0 ? static_cast<double>(s.written) / s.sampleRate : 0.0;
    const nlohmann::json values[] = {s.channels,   s.sampleRate,  s.written, seconds,    s.regions,
                                     s.changePeak, s.changeRms(), s.clipped, s.nonFinite};
    // Values and keys pair up by position. This catches a differing count but not a changed order,
    // so reorder both lists together.
    static_assert(std::size(values) == std::size(kSummaryKeys));
    nlohmann::json summary = nlohmann::json::object();
    for (std::size_t i = 0; i < std::size(values); ++i) summary[kSummaryKeys[i]] = values[i];
    return summary;
}

// Any stat failure counts as missing, including a dangling link or a folder that may not be
// searched.
bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string fileName(const std::string& path) {
    return fs::path(path).filename().string();
}

// Why the job's report is not the one its record describes, or empty when it is.
std::string reportMismatch(const Job& job, const batch::CompletionRecord& record) {
    // Also covers a record made without a report, and guards the dereferences of reportDigest
    // below.
    if (record.report != fileName(job.report) || !record.reportDigest) {
        return "its completion record names no report " + fileName(job.report);
    }
    if (!exists(job.report)) return "its report " + job.report + " is missing";
    try {
        const batch::FileDigest now = batch::digestFile(job.report);
        if (now.size != record.reportDigest->size || now.sha256 != record.reportDigest->sha256) {
            return "its report " + job.report + " is not the one its completion record describes";
        }
    } catch (const std::exception& e) {
        // A report that cannot be digested becomes a reason for staleness instead of ending the
        // check with an exception.
        return e.what();
    }
    return "";
}

// The file the job's output is about to replace, when that is still the one checked.
std::optional<batch::ReplacedFile> replacedFile(const Job& job) {
    if (!job.target || !job.target->exists()) return std::nullopt;
    const auto now = batch::describeFile(job.target->file);
    // Device and inode together identify the file. If another file has taken the name since the
    // check, the record claims no replacement.
    if (!now || static_cast<dev_t>(now->device) != job.target->identity.device ||
        static_cast<ino_t>(now->inode) != job.target->identity.inode) {
        return std::nullopt;
    }
    return now;
}

}  // namespace

nlohmann::json settingsRecord(const Plan& plan) {
    nlohmann::json parameters = nlohmann::json::array();
    // Widening a float to double is exact, so 0.1f is stored as about 0.10000000149, not as 0.1.
    for (const float value : plan.settings.params) parameters.push_back(static_cast<double>(value));
    nlohmann::json settings = {{"parameters", parameters},
                               {"precision", plan.settings.precision},
                               {"align", plan.settings.align},
                               {"format", nullptr},
                               {"subtype", nullptr}};
    const render::RenderSettings& r = plan.settings;
    settings["method"] = render::methodName(r.method);
    // The interpolation values are recorded only for the method that uses them; with another
    // method the key is absent.
    if (r.method == render::Method::kInterpolate) {
        settings["interpolation"] = {{"threshold", r.interpolation.threshold},
                                     {"max_length_ms", r.interpolation.maxLengthMs},
                                     {"order", r.interpolation.order},
                                     {"link", r.interpolation.link}};
    }
    settings["start_seconds"] = r.startSeconds;
    settings["duration_seconds"] = nullptr;
    if (r.durationSeconds) settings["duration_seconds"] = *r.durationSeconds;
    settings["region_level"] = r.regionLevel;  // shapes the job's report
    if (plan.request.container) settings["format"] = audio::containerName(*plan.request.container);
    if (plan.request.encoding) settings["subtype"] = audio::encodingName(*plan.request.encoding);
    return settings;
}

Completion checkCompletion(const Job& job, const Plan& plan, std::string& why) {
    if (!exists(job.output)) return Completion::kAbsent;
    const auto record = batch::readRecord(job.output, &why);
    if (!record) return Completion::kStale;
    // Stopped (kill -9, a crash) after its record was written, before the output was put in
    // place over the file that is still there.
    if (record->replaces && batch::describeFile(job.output) == record->replaces) {
        return Completion::kAbsent;
    }
    const batch::Expected expected{std::string(identity::kVersionText), job.input,
                                   settingsRecord(plan)};
    if (const auto mismatch = batch::recordMismatch(*record, expected, job.output)) {
        why = *mismatch;
        return Completion::kStale;
    }
    if (!job.report.empty()) {
        // On a match this leaves why empty, which is what the next line tests.
        why = reportMismatch(job, *record);
        if (!why.empty()) return Completion::kStale;
    }
    return Completion::kComplete;
}

batch::InputFingerprint fingerprintJobInput(const Job& job) {
    try {
        return batch::fingerprintInput(job.input);
    } catch (const std::exception& e) {
        throw FileError(e.what());
    }
}

batch::FileDigest digestFinishedOutput(const Job& job, int finished) {
    if (finished < 0) {
        // renderJob evaluates this call as an argument of writeCompletion, so throwing here leaves
        // neither report nor record written.
        throw FileError("output " + job.output + " is a stream: no completion record describes it");
    }
    try {
        return batch::digestDescriptor(finished, job.output);
    } catch (const std::exception& e) {
        throw FileError(std::string("cannot make the completion record: ") + e.what());
    }
}

void writeCompletion(const Job& job, const Plan& plan, const JobResult& result,
                     const batch::InputFingerprint& input, const batch::FileDigest& output) {
    batch::CompletionRecord record;
    if (!job.report.empty()) {
        // The digest below is taken from this same string, so it describes the bytes handed to the
        // writer without reading the file back. A job with a report needs both plan.report and
        // reportTarget set.
        const std::string text = render::reportText(*plan.report, {fileReport(job, result, plan)});
        audio::writeWholeFile(*job.reportTarget, text, "report");
        record.report = fileName(job.report);
        record.reportDigest =
            batch::FileDigest{static_cast<int64_t>(text.size()), batch::sha256Hex(text)};
    }
    record.version = std::string(identity::kVersionText);
    record.input = batch::absolutePath(job.input);
    record.settings = settingsRecord(plan);
    record.output = batch::absolutePath(job.output);
    record.frames = result.stats.written;
    record.manifest = batch::absolutePath(plan.manifest);
    record.line = job.line;
    record.summary = summaryRecord(result.stats);
    record.inputFingerprint = input;
    record.outputDigest = output;
    // Must run while the old output is still in place; afterwards its identity would no longer
    // match the one checked.
    record.replaces = replacedFile(job);
    audio::writeWholeFile(*job.recordTarget, batch::recordText(record), "completion record");
}

}  // namespace quillmere::cli
