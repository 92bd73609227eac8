#include "audio/riff_chunks.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace quillmere::audio {

namespace {

uint32_t sizeField(const unsigned char* b, bool bigEndian) {
    return bigEndian ? (static_cast<uint32_t>(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3]
                     : b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

constexpr int kMostChunks = 1000;

}  // namespace

bool validChunkId(const char* id, std::size_t size) {
    if (size != 4) return false;
    for (std::size_t i = 0; i < 4; ++i) {
        if (id[i] < 0x20 || id[i] > 0x7E) return false;
    }
    return true;
}

std::vector<ChunkHeader> listChunks(int fd, bool bigEndian) {
    std::vector<ChunkHeader> chunks;
    int64_t offset = 12;
    while (chunks.size() < kMostChunks) {
        std::array<unsigned char, 8> head{};
        if (::pread(fd, head.data(), head.size(), static_cast<off_t>(offset)) != 8) break;
        const uint32_t size = sizeField(head.data() + 4, bigEndian);
        chunks.push_back(
            {std::string(reinterpret_cast<const char*>(head.data()), 4), offset + 8, size});
        if (size == 0xFFFFFFFFu) break;  // an RF64 data chunk: its size is elsewhere
        offset += 8 + static_cast<int64_t>(size) + (size & 1);
    }
    return chunks;
}

std::optional<std::string> damagedRiffStructure(int fd) {
    std::array<unsigned char, 12> head{};
    struct stat st {};
    if (::pread(fd, head.data(), head.size(), 0) != 12 || ::fstat(fd, &st) != 0 ||
        (std::memcmp(head.data(), "RIFF", 4) != 0 && std::memcmp(head.data(), "RF64", 4) != 0) ||
        std::memcmp(head.data() + 8, "WAVE", 4) != 0) {
        return std::nullopt;
    }
    const std::vector<ChunkHeader> chunks = listChunks(fd, false);
    // Its 64-bit sizes are in ds64, the first chunk; without it libsndfile cannot read the
    // file, and on some such files its reader never returns.
    if (std::memcmp(head.data(), "RF64", 4) == 0 && (chunks.empty() || chunks[0].id != "ds64")) {
        return std::string("an RF64 file whose first chunk is not its ds64");
    }
    bool audioSeen = false;
    for (const auto& chunk : chunks) {
        const std::string at = " at byte " + std::to_string(chunk.data - 8);
        if (chunk.id == "data") audioSeen = true;
        // No data chunk can follow one that claims the rest of the file and more (libsndfile
        // finds none; on some such lists its reader never returns).
        if (!audioSeen && chunk.data + chunk.size > st.st_size) {
            return "its " + (validChunkId(chunk.id.data(), 4) ? chunk.id + " chunk" : "chunk") +
                   at + " reaches past the end of the file, before any data chunk";
        }
        if (chunk.id != "LIST" || chunk.size < 4) continue;
        // The parts must lie within the list; past the file's end (a file cut short) the
        // walk simply stops. They follow the kind in an "INFO" or "adtl" list. A list of
        // another kind libsndfile steps over as chunks from the kind on, whatever it holds:
        // there only a part whose size reads as negative is refused (-8 makes no progress at
        // all, and sends its reader back over the same bytes for ever).
        std::array<unsigned char, 4> kind{};
        const bool known =
            ::pread(fd, kind.data(), kind.size(), static_cast<off_t>(chunk.data)) == 4 &&
            (std::memcmp(kind.data(), "INFO", 4) == 0 || std::memcmp(kind.data(), "adtl", 4) == 0);
        const int64_t end = chunk.data + chunk.size;
        int64_t offset = chunk.data + (known ? 4 : 0);
        for (int count = 0; count < kMostChunks && offset + 8 <= end; ++count) {
            std::array<unsigned char, 8> part{};
            if (::pread(fd, part.data(), part.size(), static_cast<off_t>(offset)) != 8) break;
            const uint32_t size = sizeField(part.data() + 4, false);
            if (!known && size >= 0x80000000u) {
                return "its LIST chunk" + at + " holds a part whose size reads as negative";
            }
            if (size > end - offset - 8) {
                if (!known) break;
                return "its LIST chunk" + at + " holds a part of " + std::to_string(size) +
                       " bytes that reaches past the list's end";
            }
            offset += 8 + static_cast<int64_t>(size) + (size & 1);
        }
    }
    return std::nullopt;
}

std::optional<int64_t> findChunk(int fd, const char* id, bool bigEndian) {
    for (const auto& chunk : listChunks(fd, bigEndian)) {
        if (chunk.id == id) return chunk.data - 4;
    }
    return std::nullopt;
}

void clearPeakTimestamp(int fd, bool bigEndian) {
    // PEAK: the size, then a 4-byte version and the 4-byte timestamp.
    if (const auto at = findChunk(fd, "PEAK", bigEndian)) {
        const unsigned char zero[4] = {0, 0, 0, 0};
        if (::pwrite(fd, zero, sizeof zero, static_cast<off_t>(*at + 8)) != sizeof zero) {
            // Left as libsndfile wrote it: the file is whole either way.
        }
    }
}

}  // namespace quillmere::audio
