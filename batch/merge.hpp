// Joining the per-job reports of a sharded batch: every completion record found under the
// given folders, in manifest order, with the region rows of its report.
#pragma once

#include <string>
#include <vector>

#include "batch/record.hpp"

namespace quillmere::batch {

struct FinishedJob {
    std::string recordFile;
    CompletionRecord record;
    std::string header;             // the report's first line (one of those accepted)
    std::vector<std::string> rows;  // the report's region rows, without the header
};

// Walks `folders` (recursively) for *.quillmere.json records and reads the report each names
// beside it, checked against the digest the record holds. `headers` are the first lines a
// report may have (without their newline). Records are ordered by manifest and line, then by
// output; one reached twice, or a copy of a record elsewhere, is taken once (two that differ
// about one manifest line are a problem). Every line of each manifest the records name
// must have a record. What cannot be read, does not match or is missing is appended to
// `problems`, naming the file (and the manifest line).
std::vector<FinishedJob> collectFinishedJobs(const std::vector<std::string>& folders,
                                             const std::vector<std::string>& headers,
                                             std::vector<std::string>& problems);

// Splits one CSV line (quotes doubled inside quoted fields, as the report writes them).
std::vector<std::string> splitCsvLine(const std::string& line);

}  // namespace quillmere::batch
