// Writing an audio file through libsndfile as a FrameSink, into a TemporaryFile that
// replaces the final name only once everything has been written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats.hpp"
#include "frames.hpp"

typedef struct sf_private_tag SNDFILE;

namespace quillmere::audio {

class TemporaryFile;

class AudioWriter final : public FrameSink {
  public:
    // Opens a temporary file beside `finalPath` for writing. Throws FileError.
    AudioWriter(const std::string& finalPath, const AudioFormat& format, int channels,
                int sampleRate);
    // Removes the temporary file unless commit() succeeded.
    ~AudioWriter() override;
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    // Copies the text tags (title, artist, ...) of the input.
    void copyTags(SNDFILE* from);

    ClipRule clipRule() const override { return clipRule_; }
    void write(const double* interleaved, int64_t frames) override;
    void write(const float* interleaved, int64_t frames) override;

    // Finishes the file and renames it to the final path. Throws FileError.
    void commit();

  private:
    void checkWritten(int64_t written, int64_t wanted);

    template <typename Sample>
    const Sample* scaled(const Sample* interleaved, int64_t frames);

    std::unique_ptr<TemporaryFile> temporary_;
    SNDFILE* file_ = nullptr;
    int channels_ = 0;
    ClipRule clipRule_;
    std::vector<double> scratchDouble_;
    std::vector<float> scratchFloat_;
};

}  // namespace quillmere::audio
