// Small files (the report, saved presets) are written whole or not at all: into a hidden
// temporary file beside the target, renamed over it only once everything is on disk.
#pragma once

#include <string>
#include <string_view>

namespace quillmere::cli {

// Writes `bytes` to `path`. On failure nothing is left behind and the old file, if any, is
// untouched. Throws FileError naming the path, with `what` ("report", "preset") in the text.
void writeWholeFile(const std::string& path, std::string_view bytes, const char* what);

}  // namespace quillmere::cli
