#include "announced_length.hpp"

#include <sndfile.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "riff_chunks.hpp"
#include "stream_header.hpp"

namespace quillmere::audio {

namespace {

bool readAt(int fd, int64_t offset, unsigned char* into, std::size_t size) {
    return ::pread(fd, into, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

uint32_t littleEndian(const unsigned char* b) {
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

uint32_t bigEndian(const unsigned char* b) {
    return (static_cast<uint32_t>(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
}

std::optional<int64_t> wavFrames(int fd, int bytesPerFrame) {
    const auto at = findChunk(fd, "data", false);
    std::array<unsigned char, 4> size{};
    if (!at || bytesPerFrame <= 0 || !readAt(fd, *at, size.data(), size.size())) {
        return std::nullopt;
    }
    const uint32_t bytes = littleEndian(size.data());
    if (isPlaceholderWavSize(bytes)) return std::nullopt;
    return bytes / static_cast<uint32_t>(bytesPerFrame);
}

std::optional<int64_t> aiffFrames(int fd) {
    const auto at = findChunk(fd, "COMM", true);
    std::array<unsigned char, 4> frames{};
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
        default:
            return std::nullopt;
    }
}

}  // namespace quillmere::audio
