// Reading an audio file through libsndfile as a FrameSource.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "audio/formats.hpp"
#include "audio/frames.hpp"

typedef struct sf_private_tag SNDFILE;
struct SF_INFO;

namespace quillmere::audio {

class PipeInput;

class AudioReader final : public FrameSource {
  public:
    // Opens the input for reading; "-" reads standard input. Throws FileError naming the
    // reason (missing, a directory, unreadable, not audio).
    explicit AudioReader(const std::string& path);
    ~AudioReader() override;
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    int channels() const override { return channels_; }
    int sampleRate() const override { return sampleRate_; }
    // As the header announces it (a WAV or AIFF cut short still announces its whole
    // length); empty for a stream of unknown length.
    std::optional<int64_t> length() const override { return length_; }
    AudioFormat format() const { return format_; }
    SNDFILE* handle() const { return file_; }
    int descriptor() const { return fd_; }
    // A file that can be read again at any position: not a pipe or a terminal.
    bool seekable() const { return seekable_; }

    // Whether the file read has changed since it was opened: its size or modification time
    // differ (it was cut short, grown or rewritten meanwhile). Not its change time, which a
    // new hard link or a chmod moves too. Never for a stream.
    bool changedSinceOpened() const;

    int64_t read(double* interleaved, int64_t frames) override;
    int64_t read(float* interleaved, int64_t frames) override;

  private:
    // Gives `own` to libsndfile; `reason` says why it could not open it.
    SNDFILE* openSndfile(int own, SF_INFO& info, std::string& reason);
    // A stream's length as its header announces it: libsndfile's `frames`, unless the header
    // holds the placeholder sizes of a stream of unknown length.
    std::optional<int64_t> streamLength(int64_t frames) const;
    void checkError(int64_t got, int64_t wanted);
    void closeDescriptor();

    std::string path_;
    SNDFILE* file_ = nullptr;
    int fd_ = -1;
    bool ownsDescriptor_ = false;  // false for standard input
    bool seekable_ = false;
    std::unique_ptr<PipeInput> pipe_;  // a stream's reading, with its own descriptor
    int ownPipeDescriptor_ = -1;
    double inverseScale_ = 0.0;  // 1 / S for integer PCM, read unnormalised; 0 otherwise
    int channels_ = 0;
    int sampleRate_ = 0;
    std::optional<int64_t> length_;
    AudioFormat format_;
    struct Stamp {
        int64_t size = 0, modified = 0;  // bytes; nanoseconds
        bool operator==(const Stamp&) const = default;
    };
    static std::optional<Stamp> stampOf(int fd);
    std::optional<Stamp> opened_;  // of a regular file
};

}  // namespace quillmere::audio
