/*
 * Takes one input through a whole render: open it, settle the output format, hand its metadata to
 * the writer, stream the audio and commit. The order follows the data: format, metadata and writer
 * are all derived from the open reader, and render() then pulls frames from that reader into the
 * writer. The input is checked after the render, when it is known whether it changed or ended
 * short. An exception before commit() leaves the function without reaching it.
 */
#include "render/render_file.hpp"

#include "audio/file_error.hpp"
#include "audio/format_choice.hpp"
#include "audio/metadata.hpp"
#include "audio/reader.hpp"
#include "audio/writer.hpp"

namespace quillmere::render {

namespace {

// An input that cannot be seeked, such as a pipe, passes -1 in place of its descriptor, leaving
// only the open handle to read from.
audio::Metadata readMetadata(const audio::AudioReader& reader) {
    return audio::readMetadata(reader.handle(), reader.seekable() ? reader.descriptor() : -1,
                               reader.format().container);
}

std::vector<std::string> carryMetadata(const audio::Metadata& metadata,
                                       const audio::AudioReader& reader, audio::AudioWriter& writer,
                                       const OutputRequest& request,
                                       const RenderSettings& settings) {
    // Positions in the metadata have to move with the audio. With align on and an excerpt starting
    // at 1 s, the shift at 48000 Hz is -48000, so input frame 48000 lands at 0. The length stays
    // empty when the reader announces none and no duration is set.
    const OutputSpan span = outputSpan(settings, reader.sampleRate(), reader.length());
    audio::CarryOver carry;
    carry.shift = span.shift;
    carry.length = span.length;
    carry.layoutInHeader = writer.layoutInHeader();
    carry.finishedFileRewritable = writer.rewritesFinishedFile();
    if (!request.processedBy.empty()) {
        carry.codingHistory = audio::codingHistoryLine(
            writer.format().encoding, reader.sampleRate(), reader.channels(), request.processedBy);
    }
    // These two calls and writeMetadata below all select by carry, so every field of it must be
    // set by this point.
    writer.keepFlacBlocks(audio::flacBlocksToCarry(metadata, writer.format().container, carry));
    writer.keepOggComments(audio::oggCommentsToCarry(metadata, writer.format().container, carry));
    return audio::writeMetadata(writer.handle(), writer.format().container, metadata, carry);
}

audio::FormatRequest formatRequest(const OutputRequest& request,
                                   const audio::OutputTarget& output) {
    audio::FormatRequest format;
    format.container = request.container;
    format.encoding = request.encoding;
    format.outputPath = output.path;
    format.stream = output.kind == audio::OutputKind::kStream;
    return format;
}

// A render may replace a file only with the whole input as it was when it was opened: one
// changed while it was read (cut short, grown, rewritten) gives a short or mixed render, and
// a short input never replaces a file that exists (a new output takes what could be read).
void checkInputWhole(const audio::AudioReader& reader, const audio::OutputTarget& output,
                     const RenderStats& stats) {
    const std::string kept =
        output.exists() ? "; " + output.path + " is left as it was" : "; nothing was written";
    // Tested before the early end, because a file cut short while being read can meet both
    // conditions and this message names the cause.
    if (reader.changedSinceOpened()) {
        throw audio::FileError("the input changed while it was read" + kept);
    }
    if (stats.endedEarly() && output.exists()) {
        throw audio::FileError("the input ended after " + std::to_string(stats.frames) +
                               " frames, its header announces " +
                               std::to_string(*stats.announcedFrames) + kept);
    }
}

}  // namespace

FileRender renderFile(const std::string& input, const audio::OutputTarget& output,
                      const OutputRequest& request, const RenderSettings& settings,
                      const RegionSink* regionSink, const ProgressCallback& progress,
                      const BeforePutInPlace& beforePutInPlace, ReportViews* views) {
    audio::AudioReader reader(input);
    const audio::AudioFormat format = audio::chooseOutputFormat(
        reader.format(), formatRequest(request, output), reader.channels(), reader.sampleRate());
    const audio::Metadata metadata = readMetadata(reader);
    audio::AudioWriter writer(output, format, reader.channels(), reader.sampleRate(),
                              reader.length(), metadata.channelLayout);
    FileRender result;
    result.notCarried = carryMetadata(metadata, reader, writer, request, settings);
    result.stats = render(reader, writer, settings, regionSink, progress, views);
    checkInputWhole(reader, output, result.stats);
    // Calling an empty std::function throws, so the callback is wrapped only when one is set. By
    // then result.stats is final.
    if (!beforePutInPlace) {
        writer.commit();
    } else {
        writer.commit([&](int finished) { beforePutInPlace(result.stats, finished); });
    }
    return result;
}

}  // namespace quillmere::render
