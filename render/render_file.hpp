// One file rendered into another: opens the input, chooses the output format, writes the
// output safely and carries the input's tags over.
#pragma once

#include <optional>
#include <string>

#include "file_identity.hpp"
#include "render.hpp"

namespace quillmere::render {

// The output format asked for; what is not given follows the output's name and the input.
struct OutputRequest {
    std::optional<int> container;
    std::optional<int> encoding;
};

// Renders the file `input` ("-": standard input) into `output`, which the caller has
// checked. Throws audio::FileError with the reason; a file output is then left as it was.
// `beforeCommit`, when set, is called once everything is written, right before the output
// is put in place.
RenderStats renderFile(const std::string& input, const audio::OutputTarget& output,
                       const OutputRequest& request, const RenderSettings& settings,
                       const RegionSink* regionSink, const ProgressCallback& progress,
                       const std::function<void()>& beforeCommit = {});

}  // namespace quillmere::render
