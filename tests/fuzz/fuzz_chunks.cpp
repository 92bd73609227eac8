// The metadata of any bytes that libsndfile opens as audio, carried into a new WAV (or AIFF
// for an AIFF input) as the renderer carries it: nothing crashes or overruns libsndfile's
// tables, and the finished file is either read back or refused, never taken as written
// when it is not.
#include <sndfile.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/file_error.hpp"
#include "audio/metadata.hpp"
#include "audio/read_back.hpp"
#include "audio/reader.hpp"

namespace {

namespace audio = quillmere::audio;

// A descriptor of an anonymous file holding `size` bytes of `data`.
int anonymousFile(const uint8_t* data, size_t size) {
    const int fd = ::memfd_create("fuzz", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) std::abort();
        done += static_cast<size_t>(n);
    }
    return fd;
}

void carry(const audio::AudioReader& reader) {
    const audio::Metadata metadata =
        audio::readMetadata(reader.handle(), reader.descriptor(), reader.format().container);
    const int out = ::memfd_create("fuzz-out", MFD_CLOEXEC);
    if (out < 0) std::abort();
    const int container =
        reader.format().container == SF_FORMAT_AIFF ? SF_FORMAT_AIFF : SF_FORMAT_WAV;
    SF_INFO info{};
    info.samplerate = reader.sampleRate();
    info.channels = reader.channels();
    info.format = container | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open_fd(::dup(out), SFM_WRITE, &info, SF_TRUE);
    if (file) {
        audio::CarryOver carry;
        carry.codingHistory = "A=PCM,F=44100,W=16,T=fuzz\r\n";
        audio::writeMetadata(file, container, metadata, carry);
        std::vector<short> silence(static_cast<size_t>(reader.channels()) * 16, 0);
        const sf_count_t frames = sf_writef_short(file, silence.data(), 16);
        sf_close(file);
        try {
            audio::checkReadsBack(
                out,
                {{container, SF_FORMAT_PCM_16}, reader.channels(), reader.sampleRate(), frames});
        } catch (const audio::FileError&) {
            // Refused: the renderer puts nothing in place.
        }
    }
    ::close(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = anonymousFile(data, size);
    try {
        // A few channels only: libsndfile takes up to 1024, each costing a buffer.
        const audio::AudioReader reader("/proc/self/fd/" + std::to_string(fd));
        if (reader.channels() <= 8) carry(reader);
    } catch (const audio::FileError&) {
        // Not audio, or refused: one message, nothing written.
    }
    ::close(fd);
    return 0;
}
