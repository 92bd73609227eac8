// Finding a chunk in a RIFF (WAV, RF64: little-endian sizes) or FORM (AIFF: big-endian
// sizes) file with pread, without moving the file position.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::audio {

// The offset of the size field of the first chunk named `id` after the 12-byte file header.
std::optional<int64_t> findChunk(int fd, const char* id, bool bigEndian);

// One top-level chunk as its header gives it.
struct ChunkHeader {
    std::string id;     // four characters
    int64_t data = 0;   // offset of its first data byte
    uint32_t size = 0;  // as the header gives it: may reach past the file's end
};

// The top-level chunks after the 12-byte file header, up to the first whose header cannot
// be read, an RF64 data chunk (its size is elsewhere), or 1000 chunks.
std::vector<ChunkHeader> listChunks(int fd, bool bigEndian);

// What makes a RIFF file (WAV, RF64) one that libsndfile must not be given, since its reader
// may walk it for ever: a LIST chunk whose parts claim more bytes than the list holds, or a
// chunk before the data chunk that claims more than the file holds (then no data chunk can
// follow), or an RF64 file that does not begin with its ds64 chunk.
// Empty for a file without such a fault, and for other files.
std::optional<std::string> damagedRiffStructure(int fd);

// Four printable ASCII characters, as chunk ids are.
bool validChunkId(const char* id, std::size_t size);

// libsndfile's PEAK chunk (float WAV, RF64 and AIFF) records the time it was written. Setting
// that field to 0 in the finished file makes the same render give the same bytes.
void clearPeakTimestamp(int fd, bool bigEndian);

}  // namespace quillmere::audio
