// One file rendered into another: opens the input, chooses the output format, writes the
// output safely and carries the input's tags over.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "audio/file_identity.hpp"
#include "render/render.hpp"

namespace quillmere::render {

// The output format asked for; what is not given follows the output's name and the input.
struct OutputRequest {
    std::optional<int> container;
    std::optional<int> encoding;
    // What processed the file, for the line added to a broadcast coding history
    // ("quillmere 1.0.0 --filter 0.5 ...").
    std::string processedBy;
};

struct FileRender {
    RenderStats stats;
    std::vector<std::string> notCarried;  // metadata the output could not take over
};

// Renders the file `input` ("-": standard input) into `output`, which the caller has
// checked, carrying the input's metadata over. Throws audio::FileError with the reason; a
// file output is then left as it was. `beforePutInPlace`, when set, is called once everything
// is written and on disk, right before the output is put in place, with the render's
// statistics and the finished file's descriptor (open for reading; -1 for a stream): what it
// throws leaves the output as it was. `views`, when set, receives what the HTML report draws.
using BeforePutInPlace = std::function<void(const RenderStats& stats, int finished)>;
FileRender renderFile(const std::string& input, const audio::OutputTarget& output,
                      const OutputRequest& request, const RenderSettings& settings,
                      const RegionSink* regionSink, const ProgressCallback& progress,
                      const BeforePutInPlace& beforePutInPlace = {}, ReportViews* views = nullptr);

}  // namespace quillmere::render
