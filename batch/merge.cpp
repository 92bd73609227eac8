#include "merge.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <tuple>

namespace quillmere::batch {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view kRecordSuffix = ".quillmere.json";

bool readText(const fs::path& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// At most `limit` + 1 bytes, so that a file past the limit is seen to be.
bool readAtMost(const fs::path& path, std::size_t limit, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    text.assign(limit + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return !in.bad();
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

void addRecord(const fs::path& file, const std::vector<std::string>& headers,
               std::vector<FinishedJob>& jobs, std::vector<std::string>& problems) {
    std::string text;
    if (!readAtMost(file, kMaxRecordBytes, text)) {
        problems.push_back(file.string() + ": cannot read");
        return;
    }
    FinishedJob job;
    job.recordFile = file.string();
    try {
        job.record = parseRecord(text);
    } catch (const std::exception& e) {
        problems.push_back(file.string() + ": not a valid completion record (" + e.what() + ")");
        return;
    }
    if (job.record.report) {
        const fs::path report = file.parent_path() / *job.record.report;
        std::string body;
        if (!readText(report, body)) {
            problems.push_back(report.string() + ": cannot read the report named by " +
                               file.string());
            return;
        }
        std::vector<std::string> rows = lines(body);
        if (rows.empty() ||
            std::find(headers.begin(), headers.end(), rows.front()) == headers.end()) {
            problems.push_back(report.string() + ": not a region report (unexpected header)");
            return;
        }
        job.header = rows.front();
        job.rows.assign(rows.begin() + 1, rows.end());
    }
    jobs.push_back(std::move(job));
}

}  // namespace

std::vector<std::string> splitCsvLine(const std::string& line) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

std::vector<FinishedJob> collectFinishedJobs(const std::vector<std::string>& folders,
                                             const std::vector<std::string>& headers,
                                             std::vector<std::string>& problems) {
    std::vector<FinishedJob> jobs;
    std::set<fs::path> seen;
    for (const auto& folder : folders) {
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) {
            problems.push_back(folder + ": no such directory");
            continue;
        }
        fs::recursive_directory_iterator it(folder, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const fs::path& file = it->path();
            if (!it->is_regular_file(ec) || !file.filename().string().ends_with(kRecordSuffix)) {
                continue;
            }
            if (seen.insert(fs::weakly_canonical(file, ec)).second) {
                addRecord(file, headers, jobs, problems);
            }
        }
        if (ec) problems.push_back(folder + ": " + ec.message());
    }
    std::sort(jobs.begin(), jobs.end(), [](const FinishedJob& a, const FinishedJob& b) {
        return std::tie(a.record.manifest, a.record.line, a.record.output) <
               std::tie(b.record.manifest, b.record.line, b.record.output);
    });
    return jobs;
}

}  // namespace quillmere::batch
