/*
 * Works out how many frames a file's header promises by reading the raw header fields.
 * announcedFrames picks a reader by container: those for WAV, RF64 and W64 find a byte size and
 * divide it by the frame size, while the AIFF one takes a stored frame count. A missing chunk or a
 * short read gives an empty result, not an exception. bytesBehindEmptyData instead measures what
 * follows a WAV data chunk of size 0.
 */
#include "audio/announced_length.hpp"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "audio/riff_chunks.hpp"
#include "audio/stream_header.hpp"

namespace quillmere::audio {

namespace {

// A short read counts as failure, so a field cut off by the end of the file is not decoded from
// half-filled bytes.
bool readAt(int fd, int64_t offset, unsigned char* into, std::size_t size) {
    return ::pread(fd, into, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

// The top byte is widened first, since 0xFF shifted left by 24 does not fit a signed int.
uint32_t littleEndian(const unsigned char* b) {
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

uint32_t bigEndian(const unsigned char* b) {
    return (static_cast<uint32_t>(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
}

std::optional<int64_t> wavFrames(int fd, int bytesPerFrame) {
    // The offset found is that of the chunk's size field, so the four bytes read there are the
    // size.
    const auto at = findChunk(fd, "data", false);
    std::array<unsigned char, 4> size{};
    if (!at || bytesPerFrame <= 0 || !readAt(fd, *at, size.data(), size.size())) {
        return std::nullopt;
    }
    const uint32_t bytes = littleEndian(size.data());
    if (isPlaceholderWavSize(bytes)) return std::nullopt;
    // Whole frames only: 10 bytes at 4 a frame give 2.
    return bytes / static_cast<uint32_t>(bytesPerFrame);
}

uint64_t littleEndian64(const unsigned char* b) {
    return littleEndian(b) | (static_cast<uint64_t>(littleEndian(b + 4)) << 32);
}

std::optional<int64_t> framesOfBytes(uint64_t bytes, int bytesPerFrame) {
    if (bytes == 0 || bytesPerFrame <= 0 || bytes > static_cast<uint64_t>(INT64_MAX)) {
        return std::nullopt;
    }
    return static_cast<int64_t>(bytes / static_cast<uint64_t>(bytesPerFrame));
}

// ds64: the RIFF size, then the data size, 8 bytes each.
std::optional<int64_t> rf64Frames(int fd, int bytesPerFrame) {
    const auto at = findChunk(fd, "ds64", false);
    std::array<unsigned char, 8> size{};
    // Skips the chunk's own 4-byte size and the 8-byte RIFF size.
    if (!at || !readAt(fd, *at + 4 + 8, size.data(), size.size())) return std::nullopt;
    return framesOfBytes(littleEndian64(size.data()), bytesPerFrame);
}

// Sony Wave64: a 40-byte header, then chunks of a 16-byte GUID (its first four bytes the
// chunk's name) and an 8-byte size that counts those 24 bytes, each padded to 8 bytes.
std::optional<int64_t> w64Frames(int fd, int bytesPerFrame) {
    int64_t offset = 40;
    for (int count = 0; count < 1000; ++count) {
        std::array<unsigned char, 24> head{};
        if (!readAt(fd, offset, head.data(), head.size())) break;
        const uint64_t size = littleEndian64(head.data() + 16);
        // A size below 24 cannot cover its own header, and 0 would leave the offset where it is;
        // the upper limit keeps the rounding below from overflowing.
        if (size < 24 || size > static_cast<uint64_t>(INT64_MAX / 2)) break;
        if (std::memcmp(head.data(), "data", 4) == 0)
            return framesOfBytes(size - 24, bytesPerFrame);
        // Rounds up to a multiple of 8: 25 becomes 32, and 32 stays 32.
        offset += static_cast<int64_t>((size + 7) & ~uint64_t{7});
    }
    return std::nullopt;
}

std::optional<int64_t> aiffFrames(int fd) {
    const auto at = findChunk(fd, "COMM", true);
    std::array<unsigned char, 4> frames{};
    // Skips the 4-byte chunk size and the 2-byte channel count.
    if (!at || !readAt(fd, *at + 4 + 2, frames.data(), frames.size())) return std::nullopt;
    return bigEndian(frames.data());
}

}  // namespace

std::optional<int64_t> announcedFrames(int fd, int container, int bytesPerFrame) {
    switch (container) {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
            return wavFrames(fd, bytesPerFrame);
        case SF_FORMAT_AIFF:
            return aiffFrames(fd);
        case SF_FORMAT_RF64:
            return rf64Frames(fd, bytesPerFrame);
        case SF_FORMAT_W64:
            return w64Frames(fd, bytesPerFrame);
        default:
            return std::nullopt;
    }
}

int64_t bytesBehindEmptyData(int fd, int container) {
    if (container != SF_FORMAT_WAV && container != SF_FORMAT_WAVEX) return 0;
    const auto at = findChunk(fd, "data", false);
    std::array<unsigned char, 4> size{};
    struct stat st {};
    if (!at || !readAt(fd, *at, size.data(), size.size()) || littleEndian(size.data()) != 0 ||
        ::fstat(fd, &st) != 0) {
        return 0;
    }
    // Counts to the end of the file, later chunks included: with the size field at 40 in a
    // 1044-byte file, 1044 - 44 gives 1000.
    return std::max<int64_t>(0, st.st_size - (*at + 4));
}

}  // namespace quillmere::audio
