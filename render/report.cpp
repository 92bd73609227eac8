#include "report.hpp"

#include <cmath>
#include <cstdio>

namespace quillmere::render {

std::string formatDbfs(double magnitude) {
    if (!(magnitude > 0.0)) return "-inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", 20.0 * std::log10(magnitude));
    return text;
}

std::string reportHeader() {
    return "file,channel,start_seconds,end_seconds,start_sample,end_sample,peak,peak_dbfs\n";
}

std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string reportRow(const std::string& file, int sampleRate, const Region& region) {
    char text[256];
    std::snprintf(text, sizeof text, ",%d,%.6f,%.6f,%lld,%lld,%.6g,%s\n", region.channel,
                  static_cast<double>(region.start) / sampleRate,
                  static_cast<double>(region.end) / sampleRate,
                  static_cast<long long>(region.start), static_cast<long long>(region.end),
                  region.peak, formatDbfs(region.peak).c_str());
    return csvField(file) + text;
}

}  // namespace quillmere::render
