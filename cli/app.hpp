// The renderer's command: parses the options, loads and saves presets, renders one file or
// a batch on worker threads, prints the summaries and writes the report. Returns the exit
// status.
#pragma once

#include <string>
#include <vector>

namespace quillmere::cli {

int runQuillmere(const std::vector<std::string>& args);

}  // namespace quillmere::cli
