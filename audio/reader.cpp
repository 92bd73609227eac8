#include "audio/reader.hpp"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "audio/announced_length.hpp"
#include "audio/file_error.hpp"
#include "audio/file_identity.hpp"
#include "audio/header_open.hpp"
#include "audio/pipe_io.hpp"
#include "audio/riff_chunks.hpp"
#include "audio/sample_scale.hpp"
#include "audio/stream_header.hpp"

namespace quillmere::audio {

namespace {

// Standard input is read through its own descriptor, also when it is named by a path such as
// /dev/stdin: opening a pipe again waits for a writer, and `cat` may be gone already.
bool isStandardInput(const struct stat& st) {
    struct stat in {};
    return ::fstat(STDIN_FILENO, &in) == 0 && in.st_dev == st.st_dev && in.st_ino == st.st_ino &&
           (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

int openInput(const std::string& path) {
    if (isStandardStream(path)) return STDIN_FILENO;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        throw FileError(std::string("cannot open: ") + std::strerror(errno));
    }
    if (S_ISDIR(st.st_mode)) throw FileError("cannot read: is a directory");
    if (isStandardInput(st)) return STDIN_FILENO;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw FileError(std::string("cannot open: ") + std::strerror(errno));
    return fd;
}

}  // namespace

AudioReader::AudioReader(const std::string& path) : path_(path) {
    const int fd = openInput(path);
    fd_ = fd;
    seekable_ = ::lseek(fd, 0, SEEK_CUR) >= 0;
    opened_ = stampOf(fd);
    ownsDescriptor_ = fd != STDIN_FILENO;
    // libsndfile is given a duplicate of its own to close: when an open fails it closes the
    // descriptor it was given whatever it was told, so closing ours as well would close a
    // number another job of a batch may have been given in between. Each is closed once.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        const std::string reason = std::strerror(errno);
        closeDescriptor();
        throw FileError("cannot open: " + reason);
    }
    // Checked before libsndfile is given the file: a structure its reader never finishes
    // walking would stall a whole batch on one file.
    if (const auto damage = seekable_ ? damagedRiffStructure(fd) : std::nullopt) {
        ::close(own);
        closeDescriptor();
        throw FileError("not a readable audio file (" + *damage + ")");
    }
    SF_INFO info{};
    std::string reason;
    file_ = openSndfile(own, info, reason);
    if (!file_) {
        closeDescriptor();
        throw FileError("not a readable audio file (" + reason + ")");
    }
    if (info.channels < 1 || info.samplerate < 1) {
        sf_close(file_);
        file_ = nullptr;
        closeDescriptor();
        throw FileError("not a readable audio file (no channels or no sample rate)");
    }
    if (const int64_t behind = bytesBehindEmptyData(fd, info.format & SF_FORMAT_TYPEMASK);
        behind > 0) {
        sf_close(file_);
        file_ = nullptr;
        closeDescriptor();
        throw FileError("its header announces no audio, but " + std::to_string(behind) +
                        " bytes follow its data chunk (a recording whose header was never "
                        "finished: repair the header's data size first)");
    }
    channels_ = info.channels;
    sampleRate_ = info.samplerate;
    format_.container = info.format & SF_FORMAT_TYPEMASK;
    format_.encoding = info.format & SF_FORMAT_SUBMASK;
    length_ = seekable_ ? (info.frames != SF_COUNT_MAX ? std::optional<int64_t>(info.frames)
                                                       : std::nullopt)
                        : streamLength(info.frames);
    if (const auto announced =
            announcedFrames(fd, format_.container, bytesPerSample(format_.encoding) * channels_);
        announced && *announced > length_.value_or(0)) {
        length_ = announced;
    }
    if (const double scale = pcmScale(format_.encoding); scale > 0.0) {
        setUnnormalised(file_);
        inverseScale_ = 1.0 / scale;
    }
}

std::optional<AudioReader::Stamp> AudioReader::stampOf(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const auto ns = [](const struct timespec& t) {
        return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
    };
    return Stamp{st.st_size, ns(st.st_mtim)};
}

bool AudioReader::changedSinceOpened() const {
    return opened_ && stampOf(fd_) != opened_;
}

AudioReader::~AudioReader() {
    if (file_) sf_close(file_);
    closeDescriptor();
}

SNDFILE* AudioReader::openSndfile(int own, SF_INFO& info, std::string& reason) {
    if (!seekable_) {
        // Through a PipeInput, which lets libsndfile go back over the header. It reads the
        // duplicate, closed here once the stream is. No time limit: a slow writer upstream
        // is no fault of the stream's header.
        ownPipeDescriptor_ = own;
        pipe_ = std::make_unique<PipeInput>(own);
        SNDFILE* file = pipe_->open(info);
        if (file == nullptr) reason = sf_strerror(nullptr);
        return file;
    }
    // Any other header libsndfile's reader might never finish walking fails this file only.
    HeaderOpen opened = openWithinTimeLimit(own);
    info = opened.info;
    reason = opened.error;
    return opened.file;
}

std::optional<int64_t> AudioReader::streamLength(int64_t frames) const {
    if (frames == SF_COUNT_MAX) return std::nullopt;  // also a FLAC STREAMINFO's total of 0
    if (announcesUnknownLength(format_.container, frames,
                               bytesPerSample(format_.encoding) * channels_)) {
        return std::nullopt;
    }
    return frames;
}

void AudioReader::closeDescriptor() {
    if (ownsDescriptor_ && fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (ownPipeDescriptor_ >= 0) ::close(ownPipeDescriptor_);
    ownPipeDescriptor_ = -1;
}

void AudioReader::checkError(int64_t got, int64_t wanted) {
    if (got < wanted && sf_error(file_) != SF_ERR_NO_ERROR) {
        throw FileError(std::string("read error: ") + sf_strerror(file_));
    }
}

int64_t AudioReader::read(double* interleaved, int64_t frames) {
    const int64_t got = sf_readf_double(file_, interleaved, frames);
    checkError(got, frames);
    if (inverseScale_ > 0.0) {
        for (int64_t i = 0; i < got * channels_; ++i) interleaved[i] *= inverseScale_;
    }
    return got;
}

int64_t AudioReader::read(float* interleaved, int64_t frames) {
    const int64_t got = sf_readf_float(file_, interleaved, frames);
    checkError(got, frames);
    if (inverseScale_ > 0.0) {
        const float inverse = static_cast<float>(inverseScale_);  // a power of two: exact
        for (int64_t i = 0; i < got * channels_; ++i) interleaved[i] *= inverse;
    }
    return got;
}

}  // namespace quillmere::audio
