// Walking an Ogg file's pages with pread, and finding the stream libsndfile decodes in a file
// that may multiplex several (a Theora video beside its sound, two sound streams).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace quillmere::audio {

// The header of the Ogg page at `at` and its segment sizes.
struct OggPage {
    unsigned char head[27];
    std::vector<unsigned char> lacing;
    int64_t body = 0;  // where its segments begin

    // False where no page is.
    bool read(int fd, int64_t at);
    uint32_t serial() const;
    // Where the next page begins.
    int64_t end() const;
};

// The sound stream of the Ogg file open at `fd`: the first whose page begins with a Vorbis,
// Opus or FLAC identification header (libsndfile decodes the stream of the first page, and
// refuses a file whose first stream is not sound). Empty when none of the first pages does.
std::optional<uint32_t> oggSoundSerial(int fd);

}  // namespace quillmere::audio
