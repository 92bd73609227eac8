// The CSV report of repaired regions, and levels in dBFS as the summary and report show them.
#pragma once

#include <string>

#include "regions.hpp"

namespace quillmere::render {

std::string reportHeader();
// A CSV field: quoted (with quotes doubled) when it holds a comma, a quote or a line break.
std::string csvField(const std::string& text);
// One CSV line (with its newline) for a region of `file`.
std::string reportRow(const std::string& file, int sampleRate, const Region& region);

// 20 log10 |x|, "-inf" for 0, formatted with one decimal.
std::string formatDbfs(double magnitude);

}  // namespace quillmere::render
