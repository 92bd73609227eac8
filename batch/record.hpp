// The completion record of one batch job: OUTPUT.quillmere.json, written beside the output
// just before the finished output is put in place (so that an output never stands without
// its record: a record whose output is missing or other means "render again"). It says which input
// made the output (its path, size, modification time and a hash of its first and last MiB), with
// which settings and which version, and what the output was when it was finished (its SHA-256 and
// length), so a later run can tell a finished job from one that was interrupted or has gone stale.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "batch/digest.hpp"

namespace quillmere::batch {

// The file an output was about to replace when its record was written: as long as that very
// file (same inode, size and modification time) is still at the output's name, the output
// was never put in place, and the job is simply to be rendered again.
struct ReplacedFile {
    std::int64_t device = 0;
    std::int64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;

    bool operator==(const ReplacedFile&) const = default;
};

// The file at `path` now, described as a ReplacedFile; nothing when there is none.
std::optional<ReplacedFile> describeFile(const std::string& path);

struct CompletionRecord {
    std::string version;  // of quillmere
    std::string input;    // absolute, normalised
    InputFingerprint inputFingerprint;
    nlohmann::json settings;  // everything that shapes the output's bytes
    std::string output;       // absolute, normalised
    FileDigest outputDigest;
    int64_t frames = 0;
    std::string manifest;                               // absolute; empty outside a manifest
    int line = 0;                                       // of the manifest
    nlohmann::json summary = nlohmann::json::object();  // the job's statistics
    std::optional<std::string> report;       // the job's report, by its name beside the output
    std::optional<FileDigest> reportDigest;  // of the report's bytes, with `report`
    std::optional<ReplacedFile> replaces;    // what the output replaced, if anything
};

// Whether `name` is a plain file name (no folder, not "." or ".."), as a record's report
// must be: the record names a file beside itself, never one elsewhere.
bool isPlainName(const std::string& name);

// OUTPUT.quillmere.json
std::string recordPath(const std::string& output);

// The absolute, normalised form of a path, as records store them.
std::string absolutePath(const std::string& path);

// The record as it is written: JSON, keys in a fixed order, ending with a newline.
std::string recordText(const CompletionRecord& record);

// The most a record file may hold: records are a few hundred bytes.
inline constexpr std::size_t kMaxRecordBytes = 1 << 20;

// Throws std::runtime_error when the text is not a record of this kind: not JSON, too large
// or too deeply nested, or a field missing, of the wrong type or out of range.
CompletionRecord parseRecord(const std::string& text);

// Reads and parses the record beside `output`; nothing when there is none or it is not valid.
std::optional<CompletionRecord> readRecord(const std::string& output, std::string* why);

// What a finished job must have been: this version, this input, these settings.
struct Expected {
    std::string version;
    std::string input;
    nlohmann::json settings;
};

// Why `record` does not vouch for `output` as the finished result of `expected`: another
// version, input or settings, an input that changed since, or an output that is no longer
// the one recorded. Nothing when the job is complete. Hashes the output (reads it whole).
std::optional<std::string> recordMismatch(const CompletionRecord& record, const Expected& expected,
                                          const std::string& output);

}  // namespace quillmere::batch
