// The Vorbis comments of an Ogg file whole, which libsndfile reads only ten of (and writes
// with lower-cased keys): read from an Ogg Vorbis or Opus input's comment header, and put
// into a finished Ogg Vorbis output by rewriting its header pages.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quillmere::audio {

// The comments ("KEY=value", keys as written) of the sound stream of the Ogg file open at
// `fd` (oggSoundSerial: in a multiplexed file, the stream libsndfile decodes), read with
// pread; empty when it has no Vorbis or Opus comment header.
std::optional<std::vector<std::string>> readOggComments(int fd);

// Replaces the comments of the finished Ogg Vorbis or Opus file open for reading and writing
// at `fd` by `comments`, its vendor string kept: the header packets after the identification
// header are paged anew and the pages after them renumbered. False when the file is not laid
// out as one such stream's headers followed by its audio pages (it is then left as it was)
// or cannot be rewritten.
bool writeOggComments(int fd, const std::vector<std::string>& comments);

}  // namespace quillmere::audio
