// Every path a run will write, checked before anything is written: by file identity (device
// and inode), not by name, against every path the run reads (the inputs, the preset) and
// every other path it writes; an existing file only with --force, and never one whose mode
// bits forbid writing.
#pragma once

#include <optional>
#include <vector>

#include "audio/file_identity.hpp"
#include "cli/options.hpp"
#include "cli/plan.hpp"

namespace quillmere::cli {

struct CheckedWrites {
    std::optional<audio::OutputTarget> savedPreset;  // --save-preset
    std::optional<audio::OutputTarget> report;       // --report
    // Standard output receives audio or the report, so summaries go to stderr.
    bool standardOutputTaken = false;
};

// Sets each job's target, or its refusal (that job then fails, the others go on). Throws
// FileError, naming the option, when --report or --save-preset must not be written: then
// nothing is. A manifest job's completion record and report are checked as its output is:
// never a file the run reads or another it writes; an existing one only when it is a record
// (a report) of ours, or with --force. With --resume an existing output is let through, to
// be judged by its record when the job runs.
CheckedWrites checkWrites(const Options& options, std::vector<Job>& jobs);

}  // namespace quillmere::cli
