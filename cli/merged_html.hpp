// The merged report of a batch as one HTML page: a table of every file, those that most need
// a listen first (missing jobs, then the most runs left alone, then the largest change), which
// a little inline script sorts by any column (the page reads the same without it); and a
// section per file with its figures and a timeline per channel of its regions. The figures
// are those of the jobs' records and region reports, as the CSV and JSON merges give them.
#pragma once

#include <string>
#include <vector>

#include "batch/merge.hpp"

namespace quillmere::cli {

// A manifest line without a completion record: a job that failed or has not run.
struct MissingJob {
    std::string manifest;
    int line = 0;
    std::string input;
    std::string output;
};

// The lines of the jobs' manifests that have no record among `jobs`. A manifest that cannot
// be read is named in `problems`.
std::vector<MissingJob> missingJobs(const std::vector<batch::FinishedJob>& jobs,
                                    std::vector<std::string>& problems);

// The page. `problems`: what could not be read, listed at the top.
std::string mergedHtml(const std::vector<batch::FinishedJob>& jobs,
                       const std::vector<MissingJob>& missing,
                       const std::vector<std::string>& problems);

}  // namespace quillmere::cli
