// What a manifest job leaves beside its output, written just before the finished output is
// put in place: its own report (with --report .SUFFIX) and then its completion record, which
// holds the digests of both; and the check --resume makes of a job before rendering it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "batch/digest.hpp"
#include "cli/job.hpp"
#include "cli/plan.hpp"

namespace quillmere::cli {

// Everything in the plan that shapes the output's bytes (not the block size, which does not).
nlohmann::json settingsRecord(const Plan& plan);

enum class Completion {
    kAbsent,    // no output yet (or the one it was about to replace): render it
    kComplete,  // the output and its record match: skip the job
    kStale,     // an output without a valid record, or one that no longer matches it
};

// `why` says what is wrong with a kStale output.
Completion checkCompletion(const Job& job, const Plan& plan, std::string& why);

// The input as it is before the job reads it, for the record. Throws FileError.
batch::InputFingerprint fingerprintJobInput(const Job& job);

// The finished output, open as `finished`, as its record describes it: its bytes as this
// process wrote them, read through the descriptor (never again by name). Throws FileError.
batch::FileDigest digestFinishedOutput(const Job& job, int finished);

// Writes the job's report (when it has one), then its record, which describes the input as
// `input` saw it and the output as `output`, to the places checkWrites checked. Throws
// FileError.
void writeCompletion(const Job& job, const Plan& plan, const JobResult& result,
                     const batch::InputFingerprint& input, const batch::FileDigest& output);

}  // namespace quillmere::cli
