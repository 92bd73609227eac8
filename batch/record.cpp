/*
 * Turns a CompletionRecord into JSON text and back, and decides whether a record still vouches for
 * the files on disk. recordText and parseRecord mirror each other, so a key added or renamed in
 * one must change in the other. Text read from disk passes the size and nesting limits first, then
 * the JSON parser, then the field checks. readRecord turns a failure on that path into an empty
 * result with a reason, and recordMismatch compares a parsed record with what the caller expects.
 */
#include "batch/record.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quillmere::batch {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr const char* kKind = "quillmere completion record";
// parseRecord accepts this number and no other, so raising it makes records already on disk count
// as not valid.
constexpr int kRecordFormat = 1;
// A record is a few hundred bytes, nested four levels (settings.interpolation); anything
// much larger or deeper is no record of ours, and is refused before it is parsed (a deep
// nesting would exhaust the stack of the recursive copies and comparisons that follow).
constexpr int kMaxNesting = 16;
// Sizes, frames and counts in a record: at most 2^53, exact in a double and far from
// overflowing a sum of many.
constexpr int64_t kMaxCount = int64_t{1} << 53;

// The deepest nesting of arrays and objects in JSON text, strings skipped.
int nestingOf(std::string_view text) {
    // Counts brackets without building anything, so its own stack use stays flat however deep the
    // text goes: {"a":[1,"]"]} gives 2, the bracket inside the string being passed over.
    // Unbalanced text can take the depth below zero; the parser refuses such text afterwards.
    int depth = 0, deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                // Steps over the escaped character, so that \" does not end the string. A
                // backslash as the last character just ends the loop.
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

std::runtime_error invalid(const std::string& where, const std::string& what) {
    return std::runtime_error(where + " " + what);
}

// A whole number in [low, high] at `key` of `object`.
int64_t wholeNumber(const nlohmann::json& object, const char* key, int64_t low, int64_t high) {
    const nlohmann::json& value = object.at(key);
    // The parser stores non-negative integers as unsigned, and one above INT64_MAX would turn
    // negative if read as int64_t, so the limits are compared unsigned here. A negative low is
    // left out of that comparison: INT64_MIN cast to unsigned is 2^63, and an mtime_ns of 5 would
    // then be refused as too small.
    if (value.is_number_unsigned()) {
        const uint64_t number = value.get<uint64_t>();
        if (number > static_cast<uint64_t>(high) ||
            (low > 0 && number < static_cast<uint64_t>(low))) {
            throw invalid(key, "is out of range");
        }
        return static_cast<int64_t>(number);
    }
    // Only negative integers and other types get this far. 3.0 is refused as well as 3.7, which
    // get<int64_t> would silently cut to 3.
    if (!value.is_number_integer()) throw invalid(key, "is not a whole number");
    const int64_t number = value.get<int64_t>();
    if (number < low || number > high) throw invalid(key, "is out of range");
    return number;
}

// A missing key makes at() throw. The reference returned points into the caller's document, which
// must outlive it.
const nlohmann::json& objectAt(const nlohmann::json& object, const char* key) {
    const nlohmann::json& value = object.at(key);
    if (!value.is_object()) throw invalid(key, "is not an object");
    return value;
}

// The summary holds numbers, strings and nulls, each number within what a count can be, so
// that reading any of them as an integer is exact.
void checkSummary(const nlohmann::json& summary) {
    if (!summary.is_object()) throw invalid("summary", "is not an object");
    for (const auto& [key, value] : summary.items()) {
        const bool scalar = value.is_number() || value.is_string() || value.is_null();
        // The type is tested first because get<double> throws on a string or null. Booleans,
        // arrays and objects fail the scalar test above.
        const bool inRange =
            !value.is_number() || std::fabs(value.get<double>()) <= static_cast<double>(kMaxCount);
        if (!scalar || !inRange) throw invalid("summary " + key, "is not a plain value in range");
    }
}

}  // namespace

bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

std::string recordPath(const std::string& output) {
    return output + ".quillmere.json";
}

// Works on the text of the path and the current folder: in /data, "a/../b.wav" becomes
// "/data/b.wav". Symbolic links are not resolved, so one file reached by two names gives two
// different strings, and recordMismatch treats them as different.
std::string absolutePath(const std::string& path) {
    return fs::absolute(path).lexically_normal().string();
}

std::string recordText(const CompletionRecord& r) {
    ordered_json json;
    json["kind"] = kKind;
    json["record_format"] = kRecordFormat;
    json["quillmere"] = r.version;
    json["input"] = {{"path", r.input},
                     {"size", r.inputFingerprint.size},
                     {"mtime_ns", r.inputFingerprint.mtimeNs},
                     {"head_tail_sha256", r.inputFingerprint.headTailSha256}};
    // Going through text converts between the two JSON types. Keys inside settings come out
    // sorted, since nlohmann::json keeps them so, while the top level keeps the order of these
    // statements.
    json["settings"] = ordered_json::parse(r.settings.dump());
    json["output"] = {{"path", r.output},
                      {"size", r.outputDigest.size},
                      {"sha256", r.outputDigest.sha256},
                      {"frames", r.frames}};
    if (!r.manifest.empty()) json["job"] = {{"manifest", r.manifest}, {"line", r.line}};
    json["summary"] = ordered_json::parse(r.summary.dump());
    if (r.report) json["report"] = *r.report;
    // Set report and reportDigest together: parseRecord demands report_digest once report is
    // present, and ignores a digest that stands alone.
    if (r.reportDigest) {
        json["report_digest"] = {{"size", r.reportDigest->size},
                                 {"sha256", r.reportDigest->sha256}};
    }
    if (r.replaces) {
        json["replaces"] = {{"device", r.replaces->device},
                            {"inode", r.replaces->inode},
                            {"size", r.replaces->size},
                            {"mtime_ns", r.replaces->mtimeNs}};
    }
    return json.dump(2) + "\n";
}

CompletionRecord parseRecord(const std::string& text) {
    if (text.size() > kMaxRecordBytes) {
        throw std::runtime_error("larger than " + std::to_string(kMaxRecordBytes) + " bytes");
    }
    if (nestingOf(text) > kMaxNesting) {
        throw std::runtime_error("nested deeper than " + std::to_string(kMaxNesting) + " levels");
    }
    const nlohmann::json json = nlohmann::json::parse(text);  // throws on bad JSON
    // contains() has to come before the subscript, because operator[] on a const object is
    // undefined for a missing key.
    if (!json.is_object() || !json.contains("kind") || json["kind"] != kKind) {
        throw std::runtime_error("not a completion record");
    }
    if (!json.at("record_format").is_number_integer() ||
        json.at("record_format").get<int64_t>() != kRecordFormat) {
        throw std::runtime_error("record format " + json.at("record_format").dump() + " is not " +
                                 std::to_string(kRecordFormat));
    }
    CompletionRecord r;
    r.version = json.at("quillmere").get<std::string>();
    const auto& input = objectAt(json, "input");
    r.input = input.at("path").get<std::string>();
    // Modification times may use the whole int64_t range, since a file dated before 1970 has a
    // negative one; sizes may not.
    r.inputFingerprint = {wholeNumber(input, "size", 0, kMaxCount),
                          wholeNumber(input, "mtime_ns", INT64_MIN, INT64_MAX),
                          input.at("head_tail_sha256").get<std::string>()};
    // Nothing inside settings is checked here beyond its being an object; recordMismatch compares
    // it as a whole.
    r.settings = objectAt(json, "settings");
    const auto& output = objectAt(json, "output");
    r.output = output.at("path").get<std::string>();
    r.outputDigest = {wholeNumber(output, "size", 0, kMaxCount),
                      output.at("sha256").get<std::string>()};
    r.frames = wholeNumber(output, "frames", 0, kMaxCount);
    if (json.contains("job")) {
        const auto& job = objectAt(json, "job");
        r.manifest = job.at("manifest").get<std::string>();
        // The upper limit is what makes the cast to int lossless, and the lower one keeps 0 for
        // records outside a manifest.
        r.line = static_cast<int>(wholeNumber(job, "line", 1, INT32_MAX));
    }
    if (json.contains("summary")) {
        checkSummary(json["summary"]);
        r.summary = json["summary"];
    }
    if (json.contains("report")) {
        r.report = json["report"].get<std::string>();
        // The name comes from file content and is meant to be looked up in the record's folder, so
        // "../x.csv" is refused for its slash.
        if (!isPlainName(*r.report)) {
            throw std::runtime_error("its report is not a file name beside it");
        }
        const auto& digest = json.at("report_digest");
        r.reportDigest =
            FileDigest{digest.at("size").get<int64_t>(), digest.at("sha256").get<std::string>()};
    }
    if (json.contains("replaces")) {
        const auto& old = json["replaces"];
        r.replaces = ReplacedFile{old.at("device").get<int64_t>(), old.at("inode").get<int64_t>(),
                                  old.at("size").get<int64_t>(), old.at("mtime_ns").get<int64_t>()};
    }
    return r;
}

std::optional<ReplacedFile> describeFile(const std::string& path) {
    struct stat st {};
    // Any failure of stat gives nothing, a folder that cannot be searched as much as an absent
    // file. Links are followed, so the target is described.
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return ReplacedFile{
        static_cast<int64_t>(st.st_dev), static_cast<int64_t>(st.st_ino),
        static_cast<int64_t>(st.st_size),
        static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

std::optional<CompletionRecord> readRecord(const std::string& output, std::string* why) {
    const std::string path = recordPath(output);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (why) *why = "it has no completion record " + path;
        return std::nullopt;
    }
    // One byte more than the limit is asked for, so an oversized file arrives as 1048577 bytes and
    // parseRecord refuses it by size instead of parsing a truncated text.
    std::string text(kMaxRecordBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Reading a shorter file sets the stream's fail state, which is expected; gcount() tells how
    // much really came. An empty file leaves an empty text, which the parser rejects.
    text.resize(static_cast<std::size_t>(in.gcount()));
    try {
        return parseRecord(text);
    } catch (const std::exception& e) {
        // Catching std::exception takes in both the JSON library's own errors and the
        // runtime_errors thrown by parseRecord.
        if (why) *why = "its completion record " + path + " is not valid (" + e.what() + ")";
        return std::nullopt;
    }
}

std::optional<std::string> recordMismatch(const CompletionRecord& record, const Expected& expected,
                                          const std::string& output) {
    // Checks run from cheap to costly: plain comparisons, then the input's fingerprint, and last
    // the digest that reads the whole output. The first difference found is the one reported.
    if (record.version != expected.version) {
        return "it was made by quillmere " + record.version + ", this is " + expected.version;
    }
    if (record.input != absolutePath(expected.input)) {
        return "it was made from " + record.input;
    }
    if (record.output != absolutePath(output)) return "its record describes " + record.output;
    // Compared by value, so the order of keys does not matter.
    if (record.settings != expected.settings) return "it was made with other settings";
    try {
        const InputFingerprint now = fingerprintInput(expected.input);
        const InputFingerprint& then = record.inputFingerprint;
        if (now.size != then.size || now.mtimeNs != then.mtimeNs ||
            now.headTailSha256 != then.headTailSha256) {
            return "the input changed since it was made";
        }
        const FileDigest digest = digestFile(output);
        if (digest.size != record.outputDigest.size ||
            digest.sha256 != record.outputDigest.sha256) {
            return "it is not the file its completion record describes";
        }
    } catch (const std::exception& e) {
        // An input or output that cannot be read thus becomes a reason for the mismatch and does
        // not end the caller's run.
        return e.what();
    }
    return std::nullopt;
}

}  // namespace quillmere::batch
