#include "render_file.hpp"

#include <sndfile.h>

#include "format_choice.hpp"
#include "reader.hpp"
#include "writer.hpp"

namespace quillmere::render {

namespace {

void copyTags(SNDFILE* from, SNDFILE* to) {
    for (int tag = SF_STR_FIRST; tag <= SF_STR_LAST; ++tag) {
        if (const char* text = sf_get_string(from, tag)) sf_set_string(to, tag, text);
    }
}

}  // namespace

RenderStats renderFile(const std::string& input, const audio::OutputTarget& output,
                       const OutputRequest& request, const RenderSettings& settings,
                       const RegionSink* regionSink, const ProgressCallback& progress,
                       const std::function<void()>& beforeCommit) {
    audio::AudioReader reader(input);
    const audio::AudioFormat format =
        audio::chooseOutputFormat(reader.format(), output.path, request.container, request.encoding,
                                  reader.channels(), reader.sampleRate());
    audio::AudioWriter writer(output, format, reader.channels(), reader.sampleRate(),
                              reader.length());
    copyTags(reader.handle(), writer.handle());
    const RenderStats stats = render(reader, writer, settings, regionSink, progress);
    if (beforeCommit) beforeCommit();
    writer.commit();
    return stats;
}

}  // namespace quillmere::render
