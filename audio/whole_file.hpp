// Small files (the report, saved presets) are written whole or not at all, through an
// OutputFile: a file is replaced only once every byte is on disk; a stream is written
// straight through.
#pragma once

#include <string_view>

#include "audio/file_identity.hpp"

namespace quillmere::audio {

// Writes `bytes` to `target`. On failure no file is left behind and the old file, if any, is
// untouched. Throws FileError naming the path, with `what` ("report", "preset") in the text.
void writeWholeFile(const OutputTarget& target, std::string_view bytes, const char* what);

}  // namespace quillmere::audio
