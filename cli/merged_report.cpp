/*
 * Joins the jobs of a batch, in the order given, into texts returned whole: region rows as CSV,
 * files with their regions as JSON, an Audacity label track and a summary table. The functions
 * keep no state. What they have in common is how rows are read: a job's stored header is compared
 * with the one that has the repair column, and the result decides which column names its split
 * rows are matched with.
 */
#include "cli/merged_report.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "cli/errors.hpp"
#include "render/report.hpp"

namespace quillmere::cli {

using nlohmann::ordered_json;
using render::csvField;
using render::reportHeader;

namespace {

// A report cell as JSON: a whole number, another finite number, or the text.
ordered_json cell(const std::string& text) {
    // The text counts as a number when the parse consumes all of it: "12" becomes a whole number,
    // "-3.5" stops strtoll at the point and becomes a double, "12 dB" stays text. Trying whole
    // numbers first keeps every digit of a large 64-bit value. "inf" and "nan" stay text, as JSON
    // has no such numbers.
    char* end = nullptr;
    errno = 0;
    const long long whole = std::strtoll(text.c_str(), &end, 10);
    if (!text.empty() && end == text.c_str() + text.size() && errno == 0) return whole;
    // Reset because a whole number too long for 64 bits leaves ERANGE behind, which would make the
    // second test fail as well.
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (!text.empty() && end == text.c_str() + text.size() && errno == 0 && std::isfinite(value)) {
        return value;
    }
    return text;
}

std::string headerLine(bool withRepair) {
    std::string header = reportHeader(withRepair);
    header.pop_back();  // its newline
    return header;
}

bool saysRepair(const batch::FinishedJob& job) {
    return job.header == headerLine(true);
}

}  // namespace

std::vector<std::string> reportHeaders() {
    return {headerLine(false), headerLine(true)};
}

std::string mergedCsv(const std::vector<batch::FinishedJob>& jobs) {
    const bool withRepair = std::any_of(jobs.begin(), jobs.end(), saysRepair);
    std::string text = reportHeader(withRepair);
    for (const auto& job : jobs) {
        // One job with the column is enough to widen the table; a row of a job without it then
        // ends in a comma, an empty last field.
        const char* pad = withRepair && !saysRepair(job) ? "," : "";
        for (const auto& row : job.rows) text += row + pad + "\n";
    }
    return text;
}

std::string mergedJson(const std::vector<batch::FinishedJob>& jobs) {
    ordered_json files = ordered_json::array();
    int64_t frames = 0;
    int64_t regionCount = 0;
    for (const auto& job : jobs) {
        ordered_json file = {{"input", job.record.input}, {"output", job.record.output}};
        if (!job.record.manifest.empty()) {
            file["manifest"] = job.record.manifest;
            file["line"] = job.record.line;
        }
        for (const char* key : kSummaryKeys) {
            if (job.record.summary.contains(key)) {
                file[key] = ordered_json::parse(job.record.summary[key].dump());
            }
        }
        const std::vector<std::string> columns = batch::splitCsvLine(headerLine(saysRepair(job)));
        ordered_json regions = ordered_json::array();
        for (const auto& row : job.rows) {
            const std::vector<std::string> fields = batch::splitCsvLine(row);
            ordered_json region = ordered_json::object();
            // A row shorter than the header gives a region with fewer keys; fields past the last
            // column are dropped.
            for (std::size_t i = 0; i < columns.size() && i < fields.size(); ++i) {
                // The first column stays text whatever it holds: "007" would otherwise turn into
                // the number 7.
                region[columns[i]] = i == 0 ? ordered_json(fields[i]) : cell(fields[i]);
            }
            regions.push_back(std::move(region));
        }
        file["regions"] = std::move(regions);
        // Each record's frames are at most 2^53: only some thousand of them could overflow.
        if (__builtin_add_overflow(frames, job.record.frames, &frames)) {
            throw FileError("the frames of the merged files do not fit a 64-bit count");
        }
        regionCount += static_cast<int64_t>(job.rows.size());
        files.push_back(std::move(file));
    }
    const ordered_json totals = {
        {"files", jobs.size()}, {"frames", frames}, {"regions", regionCount}};
    return ordered_json{{"files", std::move(files)}, {"totals", totals}}.dump(2) + "\n";
}

std::string mergedLabels(const std::vector<batch::FinishedJob>& jobs) {
    std::string text;
    for (const auto& job : jobs) {
        const int sampleRate = job.record.summary.value("sample_rate", 0);
        const std::vector<std::string> columns = batch::splitCsvLine(headerLine(saysRepair(job)));
        // A missing name gives columns.size(), one past the last column, for which field() returns
        // an empty string on a row as long as its header. That is how "repair" reads as empty for
        // a job without it.
        const auto column = [&columns](const char* name) {
            return static_cast<std::size_t>(std::find(columns.begin(), columns.end(), name) -
                                            columns.begin());
        };
        const std::size_t file = column("file"), channel = column("channel"),
                          start = column("start_sample"), end = column("end_sample"),
                          dbfs = column("peak_dbfs"), repair = column("repair");
        for (const auto& row : job.rows) {
            const std::vector<std::string> fields = batch::splitCsvLine(row);
            const auto field = [&fields](std::size_t at) {
                return at < fields.size() ? fields[at] : std::string();
            };
            render::Region region;
            region.channel = std::atoi(field(channel).c_str());
            region.start = std::atoll(field(start).c_str());
            region.end = std::atoll(field(end).c_str());
            // Held in a named string so that the pointer given to the region stays valid until
            // labelLine() has run.
            const std::string repairText = field(repair);
            if (!repairText.empty()) region.repair = repairText.c_str();
            // One file: the labels belong to its track. Several: each label names its file.
            const std::string prefix = jobs.size() > 1 ? field(file) + ": " : "";
            text += render::labelLine(prefix, sampleRate, region, field(dbfs));
        }
    }
    return text;
}

std::string summaryCsv(const std::vector<batch::FinishedJob>& jobs) {
    std::string text = "input,output,manifest,line";
    for (const char* key : kSummaryKeys) text += std::string(",") + key;
    text += "\n";
    for (const auto& job : jobs) {
        text += csvField(job.record.input) + "," + csvField(job.record.output) + "," +
                csvField(job.record.manifest) + "," + std::to_string(job.record.line);
        for (const char* key : kSummaryKeys) {
            // The comma comes before the test, so a key the record lacks leaves an empty field and
            // later values stay under their headings.
            text += ",";
            if (!job.record.summary.contains(key)) continue;
            const auto& value = job.record.summary[key];
            // A string's dump() would carry JSON quotes and escapes, so strings go through
            // csvField() instead.
            text += value.is_string() ? csvField(value.get<std::string>()) : value.dump();
        }
        text += "\n";
    }
    return text;
}

}  // namespace quillmere::cli
