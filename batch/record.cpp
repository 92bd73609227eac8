#include "record.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quillmere::batch {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr const char* kKind = "quillmere completion record";
constexpr int kRecordFormat = 1;

}  // namespace

bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

std::string recordPath(const std::string& output) {
    return output + ".quillmere.json";
}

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
    json["settings"] = ordered_json::parse(r.settings.dump());
    json["output"] = {{"path", r.output},
                      {"size", r.outputDigest.size},
                      {"sha256", r.outputDigest.sha256},
                      {"frames", r.frames}};
    if (!r.manifest.empty()) json["job"] = {{"manifest", r.manifest}, {"line", r.line}};
    json["summary"] = ordered_json::parse(r.summary.dump());
    if (r.report) json["report"] = *r.report;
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
    const nlohmann::json json = nlohmann::json::parse(text);  // throws on bad JSON
    if (!json.is_object() || json.value("kind", "") != kKind) {
        throw std::runtime_error("not a completion record");
    }
    if (json.at("record_format").get<int>() != kRecordFormat) {
        throw std::runtime_error("record format " + json.at("record_format").dump() + " is not " +
                                 std::to_string(kRecordFormat));
    }
    CompletionRecord r;
    r.version = json.at("quillmere").get<std::string>();
    const auto& input = json.at("input");
    r.input = input.at("path").get<std::string>();
    r.inputFingerprint = {input.at("size").get<int64_t>(), input.at("mtime_ns").get<int64_t>(),
                          input.at("head_tail_sha256").get<std::string>()};
    r.settings = json.at("settings");
    const auto& output = json.at("output");
    r.output = output.at("path").get<std::string>();
    r.outputDigest = {output.at("size").get<int64_t>(), output.at("sha256").get<std::string>()};
    r.frames = output.at("frames").get<int64_t>();
    if (json.contains("job")) {
        r.manifest = json["job"].at("manifest").get<std::string>();
        r.line = json["job"].at("line").get<int>();
    }
    if (json.contains("summary")) r.summary = json["summary"];
    if (json.contains("report")) {
        r.report = json["report"].get<std::string>();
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
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        return parseRecord(text);
    } catch (const std::exception& e) {
        if (why) *why = "its completion record " + path + " is not valid (" + e.what() + ")";
        return std::nullopt;
    }
}

std::optional<std::string> recordMismatch(const CompletionRecord& record, const Expected& expected,
                                          const std::string& output) {
    if (record.version != expected.version) {
        return "it was made by quillmere " + record.version + ", this is " + expected.version;
    }
    if (record.input != absolutePath(expected.input)) {
        return "it was made from " + record.input;
    }
    if (record.output != absolutePath(output)) return "its record describes " + record.output;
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
        return e.what();
    }
    return std::nullopt;
}

}  // namespace quillmere::batch
