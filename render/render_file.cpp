#include "render_file.hpp"

#include <filesystem>

#include "file_error.hpp"
#include "file_identity.hpp"
#include "format_choice.hpp"
#include "reader.hpp"
#include "writer.hpp"

namespace quillmere::render {

namespace {

void checkOutputPath(const std::string& input, const std::string& output) {
    if (audio::sameFile(input, output)) {
        throw audio::FileError("output " + output + " is the input file itself");
    }
    std::error_code ec;
    if (std::filesystem::is_directory(output, ec)) {
        throw audio::FileError("output " + output + " is a directory");
    }
}

}  // namespace

RenderStats renderFile(const std::string& input, const std::string& output,
                       const OutputRequest& request, const RenderSettings& settings,
                       const RegionSink* regionSink, const ProgressCallback& progress,
                       const std::function<void()>& beforeCommit) {
    audio::AudioReader reader(input);
    checkOutputPath(input, output);
    const audio::AudioFormat format =
        audio::chooseOutputFormat(reader.format(), output, request.container, request.encoding,
                                  reader.channels(), reader.sampleRate());
    audio::AudioWriter writer(output, format, reader.channels(), reader.sampleRate());
    writer.copyTags(reader.handle());
    const RenderStats stats = render(reader, writer, settings, regionSink, progress);
    if (beforeCommit) beforeCommit();
    writer.commit();
    return stats;
}

}  // namespace quillmere::render
