// The report of repaired regions in its three forms, and levels in dBFS as the summary and
// report show them:
// - CSV: one row per region (file, channel, start and end in seconds and samples, peak and
//   its level in dBFS);
// - JSON: every file with its summary, its settings and its regions;
// - an Audacity label track (.txt): start and end in seconds and a label, tab-separated,
//   one line per region, so an editor can jump to each repair;
// - an HTML page to look at (html_report.hpp).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "render/regions.hpp"
#include "render/statistics.hpp"

namespace quillmere::render {

struct ReportViews;

// What a report says about one rendered file.
struct FileReport {
    std::string input;
    std::string output;
    RenderStats stats;
    std::string settings;  // as the summary line shows them
    std::vector<Region> regions;
    const char* method = nullptr;  // "plugin" or "interpolate"; null: the plug-in's
    // What the HTML page draws, captured during the render; null when not captured.
    std::shared_ptr<const ReportViews> views;
};

enum class ReportFormat { kCsv, kJson, kAudacityLabels, kHtml };

// The form a report file's extension asks for: .csv, .json, .txt or .html (any letter case).
std::optional<ReportFormat> reportFormatFor(const std::string& path);
// The extensions, for a message: ".csv, .json, .txt or .html".
std::string reportExtensionList();

// The whole report of these files.
std::string reportText(ReportFormat format, const std::vector<FileReport>& files);

// The CSV header; with a last column "repair" when the regions say how they were repaired.
std::string reportHeader(bool withRepair = false);
// A CSV field: quoted (with quotes doubled) when it holds a comma, a quote or a line break.
std::string csvField(const std::string& text);
// One CSV line (with its newline) for a region of `file`; with the repair last when the
// region says it.
std::string reportRow(const std::string& file, int sampleRate, const Region& region);

// One label of the Audacity label track (with its newline) for a region at `sampleRate`:
// start and end in seconds, then `prefix` (the file's name, when the track holds several),
// the channel, the peak as `peakDbfs` says it, and the repair when the region says it.
std::string labelLine(const std::string& prefix, int sampleRate, const Region& region,
                      const std::string& peakDbfs);

// 20 log10 |x|, "-inf" for 0, formatted with one decimal.
std::string formatDbfs(double magnitude);

}  // namespace quillmere::render
