#include "audio/pipe_io.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace quillmere::audio {

namespace {

template <typename Self>
Self& self(void* user) {
    return *static_cast<Self*>(user);
}

// Where a seek of libsndfile's lands, or -1 for one relative to the end, which a pipe does
// not know.
int64_t seekTarget(int64_t position, sf_count_t offset, int whence) {
    if (whence == SEEK_SET) return offset;
    if (whence == SEEK_CUR) return position + offset;
    return -1;
}

}  // namespace

// ---- Reading --------------------------------------------------------------------------

SF_VIRTUAL_IO PipeInput::functions() {
    SF_VIRTUAL_IO io{};
    // The length of a stream is not known: libsndfile then takes what the header says.
    io.get_filelen = [](void*) -> sf_count_t { return SF_COUNT_MAX; };
    io.seek = [](sf_count_t offset, int whence, void* user) {
        return self<PipeInput>(user).seek(offset, whence);
    };
    io.read = [](void* into, sf_count_t count, void* user) {
        return self<PipeInput>(user).read(into, count);
    };
    io.write = [](const void*, sf_count_t, void*) -> sf_count_t { return 0; };
    io.tell = [](void* user) -> sf_count_t { return self<PipeInput>(user).position_; };
    return io;
}

SNDFILE* PipeInput::open(SF_INFO& info) {
    SF_VIRTUAL_IO io = functions();
    return sf_open_virtual(&io, SFM_READ, &info, this);
}

sf_count_t PipeInput::readFromPipe(unsigned char* into, sf_count_t count) {
    sf_count_t got = 0;
    while (got < count) {
        const ssize_t n = ::read(fd_, into + got, static_cast<std::size_t>(count - got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += n;
    }
    // What lies within the first kKept bytes is kept, so that a seek can go back over it.
    if (received_ < static_cast<int64_t>(kKept)) {
        const auto keep = std::min<int64_t>(got, static_cast<int64_t>(kKept) - received_);
        kept_.insert(kept_.end(), into, into + keep);
    }
    received_ += got;
    return got;
}

sf_count_t PipeInput::read(void* into, sf_count_t count) {
    if (beyond_) return 0;
    auto* bytes = static_cast<unsigned char*>(into);
    sf_count_t done = 0;
    if (position_ < received_) {
        // Bytes read before and gone back over: from what was kept.
        const auto fromKept = std::min<int64_t>(count, received_ - position_);
        std::memcpy(bytes, kept_.data() + position_, static_cast<std::size_t>(fromKept));
        done = fromKept;
        position_ += fromKept;
    }
    const sf_count_t got = readFromPipe(bytes + done, count - done);
    position_ += got;
    return done + got;
}

bool PipeInput::startsAudio() const {
    // The header of WAV's, RF64's and CAF's "data" chunk, W64's data GUID or AIFF's "SSND"
    // with its offset and block size: at most 24 bytes, the last read.
    constexpr int64_t kLongestAudioHeader = 24;
    if (position_ != received_ || position_ > static_cast<int64_t>(kept_.size())) return false;
    const int64_t from = std::max<int64_t>(0, position_ - kLongestAudioHeader);
    const std::string_view recent(reinterpret_cast<const char*>(kept_.data()) + from,
                                  static_cast<std::size_t>(position_ - from));
    return recent.find("data") != std::string_view::npos ||
           recent.find("SSND") != std::string_view::npos;
}

sf_count_t PipeInput::seek(sf_count_t offset, int whence) {
    const int64_t target = seekTarget(position_, offset, whence);
    if (target < 0) return -1;
    if (target <= received_) {
        // Back over what was read: possible while all of it has been kept.
        if (target < received_ && received_ > static_cast<int64_t>(kept_.size())) return -1;
        position_ = target;
        beyond_ = false;
        return position_;
    }
    if (startsAudio()) {
        // A look past the audio for chunks after it, which a stream cannot show without
        // taking the audio: nothing is found there, and the seek back finds the audio again.
        position_ = target;
        beyond_ = true;
        return position_;
    }
    // A chunk skipped on the way to the audio: read and let go.
    position_ = received_;
    unsigned char skipped[4096];
    while (position_ < target) {
        const auto want = std::min<int64_t>(target - position_, sizeof skipped);
        const sf_count_t got = readFromPipe(skipped, want);
        position_ += got;
        if (got < want) return -1;
    }
    return position_;
}

// ---- Writing --------------------------------------------------------------------------

SF_VIRTUAL_IO PipeOutput::functions() {
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* user) -> sf_count_t { return self<PipeOutput>(user).sent_; };
    io.seek = [](sf_count_t offset, int whence, void* user) {
        return self<PipeOutput>(user).seek(offset, whence);
    };
    io.read = [](void*, sf_count_t, void*) -> sf_count_t { return 0; };
    io.write = [](const void* from, sf_count_t count, void* user) {
        return self<PipeOutput>(user).write(from, count);
    };
    io.tell = [](void* user) -> sf_count_t { return self<PipeOutput>(user).position_; };
    return io;
}

SNDFILE* PipeOutput::open(SF_INFO& info) {
    SF_VIRTUAL_IO io = functions();
    return sf_open_virtual(&io, SFM_WRITE, &info, this);
}

void PipeOutput::writeFirst(std::span<const unsigned char> bytes) {
    position_ = sent_;
    write(bytes.data(), static_cast<sf_count_t>(bytes.size()));
}

sf_count_t PipeOutput::write(const void* from, sf_count_t count) {
    const auto* bytes = static_cast<const unsigned char*>(from);
    if (position_ > sent_) {
        errno = ESPIPE;  // a gap cannot be left in a stream
        return 0;
    }
    // A write over bytes already sent (a header's final update) cannot reach them: only what
    // lies past them goes out.
    const int64_t overlap = std::min<int64_t>(count, sent_ - position_);
    int64_t done = overlap;
    while (done < count) {
        const ssize_t n = ::write(fd_, bytes + done, static_cast<std::size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
        sent_ += n;
    }
    position_ += done;
    return done;
}

sf_count_t PipeOutput::seek(sf_count_t offset, int whence) {
    const int64_t target =
        whence == SEEK_END ? sent_ + offset : seekTarget(position_, offset, whence);
    if (target < 0 || target > sent_) return -1;
    position_ = target;
    return position_;
}

}  // namespace quillmere::audio
