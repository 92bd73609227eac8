// The report of repaired regions in its three forms, and levels in dBFS as the summary and
// report show them:
// - CSV: one row per region (file, channel, start and end in seconds and samples, peak and
//   its level in dBFS);
// - JSON: every file with its summary, its settings and its regions;
// - an Audacity label track (.txt): start and end in seconds and a label, tab-separated,
//   one line per region, so an editor can jump to each repair.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "regions.hpp"
#include "statistics.hpp"

namespace quillmere::render {

// What a report says about one rendered file.
struct FileReport {
    std::string input;
    std::string output;
    RenderStats stats;
    std::string settings;  // as the summary line shows them
    std::vector<Region> regions;
};

enum class ReportFormat { Csv, Json, AudacityLabels };

// The form a report file's extension asks for: .csv, .json or .txt (any letter case).
std::optional<ReportFormat> reportFormatFor(const std::string& path);
// The extensions, for a message: ".csv, .json or .txt".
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
