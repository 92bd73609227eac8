// libsndfile's access to a pipe, through its virtual I/O, where its own handling of a pipe
// given as a descriptor fails: reading FLAC, it goes back to the start after recognising the
// format, which a pipe cannot, and the decoder starts mid-header ("lost sync"); writing FLAC,
// the encoder's final STREAMINFO update lands after the audio as stray bytes. These two
// classes give it a pipe whose seeks behave: the input keeps the first bytes read so that it
// can go back over them; the output lets a write over bytes already sent be dropped, so a
// stream stays as it was written (a FLAC STREAMINFO without total or MD5, as `flac -` writes
// it on a pipe). libsndfile's own reading of a pipe also loses audio of other containers
// (CAF, RF64, a streamed WAV), which PipeInput reads whole.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <span>
#include <vector>

namespace quillmere::audio {

class PipeInput {
  public:
    // Bytes kept from the start of the stream: enough for any header libsndfile goes back
    // over, few enough to keep for a stream of any length.
    static constexpr std::size_t kKept = 1 << 20;

    explicit PipeInput(int fd) : fd_(fd) {}
    PipeInput(const PipeInput&) = delete;
    PipeInput& operator=(const PipeInput&) = delete;

    // Opens the stream for reading through this object, which must outlive the SNDFILE.
    SNDFILE* open(SF_INFO& info);

  private:
    static SF_VIRTUAL_IO functions();
    sf_count_t read(void* into, sf_count_t count);
    sf_count_t seek(sf_count_t offset, int whence);
    // Whether the bytes just read are the header of the chunk that holds the audio.
    bool startsAudio() const;
    sf_count_t readFromPipe(unsigned char* into, sf_count_t count);

    int fd_;
    int64_t position_ = 0;  // of the next byte libsndfile reads
    int64_t received_ = 0;  // bytes read from the pipe so far
    bool beyond_ = false;   // position_ lies past what the pipe has given: nothing to read
    std::vector<unsigned char> kept_;
};

class PipeOutput {
  public:
    explicit PipeOutput(int fd) : fd_(fd) {}
    PipeOutput(const PipeOutput&) = delete;
    PipeOutput& operator=(const PipeOutput&) = delete;

    // Opens the stream for writing through this object, which must outlive the SNDFILE.
    SNDFILE* open(SF_INFO& info);
    // Writes `bytes` to the pipe before anything libsndfile writes (a header of our own).
    void writeFirst(std::span<const unsigned char> bytes);

  private:
    static SF_VIRTUAL_IO functions();
    sf_count_t write(const void* from, sf_count_t count);
    sf_count_t seek(sf_count_t offset, int whence);

    int fd_;
    int64_t position_ = 0;  // where libsndfile believes it writes
    int64_t sent_ = 0;      // bytes written to the pipe
};

}  // namespace quillmere::audio
