// Small files (the report, saved presets) are written whole or not at all, through a
// TemporaryFile.
#pragma once

#include <string>
#include <string_view>

namespace quillmere::audio {

// Writes `bytes` to `path`. On failure nothing is left behind and the old file, if any, is
// untouched. Throws FileError naming the path, with `what` ("report", "preset") in the text.
void writeWholeFile(const std::string& path, std::string_view bytes, const char* what);

}  // namespace quillmere::audio
