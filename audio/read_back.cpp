/*
 * Opens a finished file once more through libsndfile and compares what its header gives with what
 * was meant to be written: container, channels, sample rate and frames. The small functions are
 * the callbacks libsndfile reads through, sharing one PositionedFile as their state. The samples
 * themselves are not compared, and any difference is thrown as a FileError.
 */
#include "audio/read_back.hpp"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "audio/file_error.hpp"
#include "audio/sndfile_open_lock.hpp"

namespace quillmere::audio {

namespace {

// libsndfile's virtual I/O over pread: reading never moves the descriptor's own offset.
struct PositionedFile {
    int fd = -1;
    sf_count_t position = 0;
};

sf_count_t fileLength(void* user) {
    struct stat st {};
    return ::fstat(static_cast<PositionedFile*>(user)->fd, &st) == 0 ? st.st_size : -1;
}

sf_count_t seekTo(sf_count_t offset, int whence, void* user) {
    auto& f = *static_cast<PositionedFile*>(user);
    const sf_count_t base = whence == SEEK_SET   ? 0
                            : whence == SEEK_CUR ? f.position
                                                 : fileLength(user);
    // In a file of 1000 bytes, -200 from the end lands at 800 and -1001 is refused. A failed
    // fileLength gives a base of -1 and is refused too. Landing past the end is allowed; a read
    // there gets 0 bytes.
    if (base < 0 || offset < -base) return -1;
    f.position = base + offset;
    return f.position;
}

sf_count_t readAt(void* into, sf_count_t count, void* user) {
    auto& f = *static_cast<PositionedFile*>(user);
    const ssize_t n = ::pread(f.fd, into, static_cast<std::size_t>(count), f.position);
    // An error is reported as 0 bytes, the same as the end of the file, and the position stays
    // put.
    if (n <= 0) return 0;
    f.position += n;
    return n;
}

sf_count_t writeNothing(const void*, sf_count_t, void*) {
    return 0;
}

sf_count_t tellPosition(void* user) {
    return static_cast<PositionedFile*>(user)->position;
}

// An RF64 that never passed 4 GiB is written as a WAV (WAVE_FORMAT_EXTENSIBLE) instead.
bool sameContainer(int found, int written) {
    const auto riff = [](int c) {
        return c == SF_FORMAT_WAV || c == SF_FORMAT_WAVEX || c == SF_FORMAT_RF64;
    };
    // The three RIFF kinds count as one another, so an RF64 found as WAVEX passes, while a FLAC
    // found as WAV does not.
    return found == written || (riff(found) && riff(written));
}

std::string mismatch(const char* what, int64_t found, int64_t written) {
    return std::string(what) + " " + std::to_string(found) + " where " + std::to_string(written) +
           " were written";
}

}  // namespace

void checkReadsBack(int fd, const WrittenAudio& written) {
    if (written.format.container == SF_FORMAT_FLAC && written.frames == 0) {
        // libsndfile leaves such a file empty, which no FLAC reader takes.
        throw FileError("FLAC cannot hold an output of no frames; nothing was put in place");
    }
    // Filled by position, so the order must stay that of SF_VIRTUAL_IO: length, seek, read, write,
    // tell.
    SF_VIRTUAL_IO io{fileLength, seekTo, readAt, writeNothing, tellPosition};
    PositionedFile file{fd, 0};
    SF_INFO info{};
    SNDFILE* back = nullptr;
    std::string reason;
    {
        const SndfileOpenTurn turn;
        back = sf_open_virtual(&io, SFM_READ, &info, &file);
        // With no SNDFILE to ask, the reason comes from libsndfile's global error state, so it is
        // copied while the turn is still held.
        if (!back) reason = sf_strerror(nullptr);
    }
    if (!back) {
        throw FileError("the finished file does not read back (" + reason +
                        "); nothing was put in place");
    }
    // The open has already filled info, so the handle can go before the comparisons, and none of
    // the throws below leaks it.
    sf_close(back);
    std::string problem;
    // The mask strips the sample encoding and byte order, leaving the container alone. Only the
    // first difference found is reported.
    if (!sameContainer(info.format & SF_FORMAT_TYPEMASK, written.format.container)) {
        problem = "it reads back as " + containerName(info.format & SF_FORMAT_TYPEMASK);
    } else if (info.channels != written.channels) {
        problem = mismatch("it reads back with channels", info.channels, written.channels);
    } else if (info.samplerate != written.sampleRate) {
        problem = "it reads back at " + std::to_string(info.samplerate) + " Hz, not " +
                  std::to_string(written.sampleRate);
    } else if (info.frames != written.frames) {
        problem = mismatch("it reads back as frames", info.frames, written.frames);
    }
    if (!problem.empty()) {
        throw FileError("the finished file does not read back as written (" + problem +
                        "); nothing was put in place");
    }
}

}  // namespace quillmere::audio
