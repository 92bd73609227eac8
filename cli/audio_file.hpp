// Audio files through libsndfile: reading an input, choosing the output format, and writing
// the output to a temporary file in its directory that replaces the final name only once
// everything has been written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frames.hpp"

typedef struct sf_private_tag SNDFILE;

namespace quillmere::cli {

// A libsndfile format: the container (SF_FORMAT_TYPEMASK part) and the sample encoding
// (SF_FORMAT_SUBMASK part).
struct AudioFormat {
    int container = 0;
    int encoding = 0;
};

// Names as the command line takes them: "wav", "aiff", "flac", "ogg"; "pcm16", "pcm24",
// "pcm32", "float", "double", "vorbis". Throw UsageError for an unknown name.
int containerFromName(const std::string& name);
int encodingFromName(const std::string& name);
// The container a file name's extension stands for, if it is one of ours.
std::optional<int> containerFromExtension(const std::string& path);
std::string containerName(int container);
std::string encodingName(int encoding);
// The usual file extension of a container, with the dot.
std::string containerExtension(int container);

// The output format: the container and encoding asked for, else the output name's extension,
// else the input's. An encoding the container cannot hold is replaced by the container's
// usual one unless it was asked for explicitly. Throws FileError when no format results.
AudioFormat chooseOutputFormat(const AudioFormat& input, const std::string& outputPath,
                               std::optional<int> container, std::optional<int> encoding,
                               int channels, int sampleRate);

class AudioReader final : public FrameSource {
  public:
    // Opens the input for reading. Throws FileError naming the reason (missing, a directory,
    // unreadable, not audio).
    explicit AudioReader(const std::string& path);
    ~AudioReader() override;
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    int channels() const override { return channels_; }
    int sampleRate() const override { return sampleRate_; }
    int64_t frames() const { return frames_; }  // as the header announces
    AudioFormat format() const { return format_; }
    SNDFILE* handle() const { return file_; }

    int64_t read(double* interleaved, int64_t frames) override;
    int64_t read(float* interleaved, int64_t frames) override;

  private:
    void checkError(int64_t got, int64_t wanted);

    std::string path_;
    SNDFILE* file_ = nullptr;
    double inverseScale_ = 0.0;  // 1 / S for integer PCM, read unnormalised; 0 otherwise
    int channels_ = 0;
    int sampleRate_ = 0;
    int64_t frames_ = 0;
    AudioFormat format_;
};

class AudioWriter final : public FrameSink {
  public:
    // Creates a temporary file beside `finalPath` and opens it for writing. Throws FileError.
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

    std::string finalPath_;
    std::string tempPath_;
    SNDFILE* file_ = nullptr;
    int channels_ = 0;
    ClipRule clipRule_;
    std::vector<double> scratchDouble_;
    std::vector<float> scratchFloat_;
    bool committed_ = false;
};

// Whether two paths name the same file (the second may not exist yet).
bool sameFile(const std::string& a, const std::string& b);

}  // namespace quillmere::cli
