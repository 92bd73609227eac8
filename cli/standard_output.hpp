// Text the command line prints on standard output (help, version, a preset's values, the
// lines of merge-reports), written and flushed at once: a full or closed standard output is
// an error, never a silent success.
#pragma once

#include <string_view>

namespace quillmere::cli {

// Throws FileError "cannot write the WHAT: REASON".
void printToStandardOutput(std::string_view text, const char* what);

}  // namespace quillmere::cli
