// Writing an audio file through libsndfile as a FrameSink, into an OutputFile: a file is
// replaced only once everything has been written, a stream is written straight through.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/file_identity.hpp"
#include "audio/formats.hpp"
#include "audio/frames.hpp"

typedef struct sf_private_tag SNDFILE;

namespace quillmere::audio {

class OutputFile;
class PipeOutput;
class FlacBlocks;

class AudioWriter final : public FrameSink {
  public:
    // Opens `target` for writing. A WAV that may pass 4 GiB (`frames` large or unknown) is
    // written as RF64; one that keeps a `channelLayout` (see readChannelLayout) as WAVE_FORMAT_
    // EXTENSIBLE; on a pipe, a WAV or W64 is streamed with placeholder sizes. Throws
    // FileError, also for a format that cannot go to a pipe.
    AudioWriter(const OutputTarget& target, const AudioFormat& format, int channels, int sampleRate,
                std::optional<int64_t> frames, const std::vector<int>& channelLayout = {});
    // Removes the temporary file unless commit() succeeded.
    ~AudioWriter() override;
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    AudioFormat format() const { return format_; }
    // Whether the finished output can be read back and rewritten before it is put in place:
    // a temporary file of ours, not a stream.
    bool rewritesFinishedFile() const;
    // FLAC blocks to put into the output once libsndfile has finished it (at commit()).
    void keepFlacBlocks(std::shared_ptr<const FlacBlocks> blocks) {
        flacBlocks_ = std::move(blocks);
    }
    // Vorbis comments to put into an Ogg output once libsndfile has finished it.
    void keepOggComments(std::optional<std::vector<std::string>> comments) {
        oggComments_ = std::move(comments);
    }
    // Whether the channel layout went into a header of the writer's own (a streamed WAV).
    bool layoutInHeader() const { return layoutInHeader_; }
    SNDFILE* handle() const { return file_; }

    ClipRule clipRule() const override { return clipRule_; }
    void write(const double* interleaved, int64_t frames) override;
    void write(const float* interleaved, int64_t frames) override;

    // Finishes the file and puts it in place. `beforePutInPlace` is called with the
    // finished file's descriptor (-1 for a stream) right before (see OutputFile::finish).
    // Throws FileError.
    void commit(const std::function<void(int)>& beforePutInPlace = {});

  private:
    // Opens the output pipe for writing, through pipe_.
    SNDFILE* openPipe(const AudioFormat& format, int channels, int sampleRate,
                      const std::vector<int>& channelLayout);
    // Clears what libsndfile writes that differs from run to run: the PEAK chunk's time and
    // the Ogg serial number.
    void finishForReproducibility();
    void checkWritten(int64_t written, int64_t wanted);

    template <typename Sample>
    const Sample* scaled(const Sample* interleaved, int64_t frames);

    std::unique_ptr<OutputFile> output_;
    AudioFormat format_;
    std::unique_ptr<PipeOutput> pipe_;  // a pipe's writing, before file_ which uses it
    bool layoutInHeader_ = false;
    std::shared_ptr<const FlacBlocks> flacBlocks_;
    std::optional<std::vector<std::string>> oggComments_;
    SNDFILE* file_ = nullptr;
    int channels_ = 0;
    int sampleRate_ = 0;
    int64_t framesWritten_ = 0;
    ClipRule clipRule_;
    std::vector<double> scratchDouble_;
    std::vector<float> scratchFloat_;
    std::vector<double> widened_;  // float samples for a 32-bit PCM file
};

}  // namespace quillmere::audio
