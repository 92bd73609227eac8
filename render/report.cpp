/*
 * Turns finished renders into report text as CSV, JSON or Audacity labels, and passes HTML on to
 * htmlReport. reportText picks the builder, which walks the files and, within each, their regions
 * in the order given. The builders return strings and leave writing them to the caller. CSV rows
 * and label lines come from functions that can also be called for one region at a time, so both
 * uses give identical lines.
 */
#include "render/report.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "render/html_report.hpp"

namespace quillmere::render {

// The negated test catches NaN as well as zero and negative values, none of which has a usable
// logarithm. A magnitude of 0.5 gives 20 * log10(0.5) = -6.02, printed as -6.0.
std::string formatDbfs(double magnitude) {
    if (!(magnitude > 0.0)) return "-inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", 20.0 * std::log10(magnitude));
    return text;
}

// withRepair has to match the rows that follow: reportRow adds the repair field by looking at its
// own region, not at this header.
std::string reportHeader(bool withRepair) {
    return std::string(
               "file,channel,start_seconds,end_seconds,start_sample,end_sample,peak,"
               "peak_dbfs") +
           (withRepair ? ",repair\n" : "\n");
}

// Quotes a field only when a comma, quote or line break would otherwise split it, and doubles the
// quotes inside: a"b becomes "a""b".
std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// At 48000 Hz a region from 24000 to 24048 with peak 0.25 gives
// 0.500000,0.501000,24000,24048,0.25,-12.0 after the file and channel. The fixed buffer holds just
// the numeric fields; the file name is joined outside it, so a long path is not cut off.
std::string reportRow(const std::string& file, int sampleRate, const Region& region) {
    char text[256];
    std::snprintf(text, sizeof text, ",%d,%.6f,%.6f,%lld,%lld,%.6g,%s", region.channel,
                  static_cast<double>(region.start) / sampleRate,
                  static_cast<double>(region.end) / sampleRate,
                  static_cast<long long>(region.start), static_cast<long long>(region.end),
                  region.peak, formatDbfs(region.peak).c_str());
    std::string row = csvField(file) + text;
    if (region.repair != nullptr) row.append(1, ',').append(csvField(region.repair));
    return row.append(1, '\n');
}

}  // namespace quillmere::render

namespace quillmere::render {

namespace {

using nlohmann::ordered_json;

std::string lowerCase(std::string text) {
    // tolower is undefined for negative values other than EOF, which a plain char above 127 can
    // be, hence the cast to unsigned char first.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A rate of zero gives 0 rather than a division by zero.
double seconds(int64_t frames, int sampleRate) {
    return sampleRate > 0 ? static_cast<double>(frames) / sampleRate : 0.0;
}

// Unrounded, unlike formatDbfs. A magnitude of zero gives minus infinity, which the JSON library
// writes as null.
double decibels(double magnitude) {
    return 20.0 * std::log10(magnitude);
}

// Whether the regions say how they were repaired (the interpolating method's do).
bool saysRepair(const std::vector<FileReport>& files) {
    for (const auto& file : files) {
        for (const auto& region : file.regions) {
            if (region.repair != nullptr) return true;
        }
    }
    return false;
}

std::string csvReport(const std::vector<FileReport>& files) {
    // The header comes before any row, so all files are searched for a repair first; one such
    // region is enough to add the column.
    std::string text = reportHeader(saysRepair(files));
    for (const auto& file : files) {
        for (const auto& region : file.regions) {
            text += reportRow(file.input, file.stats.sampleRate, region);
        }
    }
    return text;
}

ordered_json regionJson(const Region& region, int sampleRate) {
    ordered_json json = {{"channel", region.channel},
                         {"start_seconds", seconds(region.start, sampleRate)},
                         {"end_seconds", seconds(region.end, sampleRate)},
                         {"start_sample", region.start},
                         {"end_sample", region.end},
                         {"peak", region.peak},
                         {"peak_dbfs", decibels(region.peak)}};
    // The key is left out when there is no repair, so a reader of the JSON must treat it as
    // optional.
    if (region.repair != nullptr) json["repair"] = region.repair;
    return json;
}

ordered_json fileJson(const FileReport& file) {
    const RenderStats& s = file.stats;
    ordered_json regions = ordered_json::array();
    for (const auto& region : file.regions) regions.push_back(regionJson(region, s.sampleRate));
    // Frames and seconds describe what was written, not what was read: a 2 s excerpt at 48000 Hz
    // reports 96000 frames even if more input was fed to the engines.
    return {{"input", file.input},         {"output", file.output},
            {"channels", s.channels},      {"sample_rate", s.sampleRate},
            {"frames", s.written},         {"seconds", seconds(s.written, s.sampleRate)},
            {"change_peak", s.changePeak}, {"change_rms", s.changeRms()},
            {"clipped", s.clipped},        {"non_finite", s.nonFinite},
            {"settings", file.settings},   {"regions", std::move(regions)}};
}

std::string jsonReport(const std::vector<FileReport>& files) {
    ordered_json list = ordered_json::array();
    int64_t frames = 0;
    int64_t regions = 0;
    for (const auto& file : files) {
        list.push_back(fileJson(file));
        // Frames are summed as plain counts, whatever each file's sample rate, so the total does
        // not convert to a duration when rates differ.
        frames += file.stats.written;
        regions += static_cast<int64_t>(file.regions.size());
    }
    const ordered_json totals = {{"files", files.size()}, {"frames", frames}, {"regions", regions}};
    // File names need not be UTF-8: a byte that is not becomes U+FFFD rather than an error.
    return ordered_json{{"files", std::move(list)}, {"totals", totals}}.dump(
               2, ' ', false, ordered_json::error_handler_t::replace) +
           "\n";
}

// A label's text stays on its line and in its column: tabs and line breaks become spaces.
std::string labelText(std::string text) {
    for (char& c : text) {
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

std::string audacityLabels(const std::vector<FileReport>& files) {
    std::string text;
    for (const auto& file : files) {
        // One file: the labels belong to its track. Several: each label names its file.
        const std::string prefix = files.size() > 1 ? file.input + ": " : "";
        for (const auto& region : file.regions) {
            text += labelLine(prefix, file.stats.sampleRate, region, formatDbfs(region.peak));
        }
    }
    return text;
}

}  // namespace

// The line is start, end and text, separated by tabs. Channel 2 from 24000 to 24048 at 48000 Hz
// with -12.0 gives 0.500000, 0.501000 and "channel 2, -12.0 dBFS". The prefix is cleaned because a
// tab or line break in a file name would break the columns.
std::string labelLine(const std::string& prefix, int sampleRate, const Region& region,
                      const std::string& peakDbfs) {
    char line[128];
    std::snprintf(line, sizeof line, "%.6f\t%.6f\t", seconds(region.start, sampleRate),
                  seconds(region.end, sampleRate));
    return line + labelText(prefix) + "channel " + std::to_string(region.channel) + ", " +
           peakDbfs + " dBFS" +
           (region.repair != nullptr ? std::string(", ") + region.repair : "") + "\n";
}

// Just the last extension counts, in either case: Report.HTML is HTML, while a.csv.gz gives
// nothing. A file named just .csv has no extension by the filesystem library's rules and gives
// nothing either.
std::optional<ReportFormat> reportFormatFor(const std::string& path) {
    const std::string extension = lowerCase(std::filesystem::path(path).extension().string());
    if (extension == ".csv") return ReportFormat::kCsv;
    if (extension == ".json") return ReportFormat::kJson;
    if (extension == ".txt") return ReportFormat::kAudacityLabels;
    if (extension == ".html" || extension == ".htm") return ReportFormat::kHtml;
    return std::nullopt;
}

// Has to be kept in step with reportFormatFor, which also accepts .htm.
std::string reportExtensionList() {
    return ".csv, .json, .txt or .html";
}

std::string reportText(ReportFormat format, const std::vector<FileReport>& files) {
    switch (format) {
        case ReportFormat::kJson:
            return jsonReport(files);
        case ReportFormat::kAudacityLabels:
            return audacityLabels(files);
        case ReportFormat::kHtml:
            return htmlReport(files);
        // CSV leaves the switch for the return below, which also serves a value outside the
        // enumerators, so every path returns text.
        case ReportFormat::kCsv:
            break;
    }
    return csvReport(files);
}

}  // namespace quillmere::render
