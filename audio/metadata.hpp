// The recording's metadata, carried from the input to the output as far as libsndfile and
// the output's container allow: the text tags, the broadcast extension (bext) with one more
// coding-history line, cue points, instrument and loop data, and other chunks (iXML, axml,
// ...). What cannot be carried is named, never dropped silently.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct sf_private_tag SNDFILE;

namespace quillmere::audio {

class FlacBlocks;

struct CuePoint {
    int32_t id = 0;
    int64_t position = 0;            // in frames
    std::vector<unsigned char> raw;  // libsndfile's SF_CUE_POINT as read
};

struct Chunk {
    std::string id;  // four characters
    std::vector<unsigned char> data;
};

struct Metadata {
    int container = 0;
    std::vector<std::pair<int, std::string>> strings;  // SF_STR_* and its text
    std::vector<unsigned char> broadcast;              // SF_BROADCAST_INFO_VAR bytes, or empty
    std::vector<CuePoint> cues;
    std::vector<unsigned char> instrument;  // SF_INSTRUMENT bytes, or empty
    std::vector<Chunk> chunks;              // chunks libsndfile does not interpret itself
    std::vector<std::string> unreadable;    // what the input holds that libsndfile cannot read
    std::vector<int> channelLayout;         // SF_CHANNEL_MAP_* a channel, or empty
    std::shared_ptr<const FlacBlocks> flacBlocks;         // a FLAC input's, read with libFLAC
    std::optional<std::vector<std::string>> oggComments;  // an Ogg input's, all of them
};

// Everything libsndfile reads of the open input's metadata. `fd` is the input's descriptor,
// read with pread to find what libsndfile cannot read (FLAC pictures, cue sheets, comments
// beyond its standard ones); -1 for a stream, whose chunks (other than the text tags, bext,
// cue points and instrument data that libsndfile parses as it opens) cannot be read without
// consuming the audio.
Metadata readMetadata(SNDFILE* file, int fd, int container);

struct CarryOver {
    int64_t shift = 0;              // input frame n is output frame n + shift
    std::optional<int64_t> length;  // of the output; positions at or past it are dropped
    std::string codingHistory;      // the line appended to a bext coding history
    bool layoutInHeader = false;    // the writer put the channel layout in a header of its own
    bool finishedFileRewritable = false;  // the writer can go back over the finished output
};

// Sets on `to` (open for writing, nothing written yet) what its container holds. Returns the
// names of what it could not carry, the input's unreadable parts included.
std::vector<std::string> writeMetadata(SNDFILE* to, int toContainer, const Metadata& metadata,
                                       const CarryOver& carry);

// The blocks a FLAC output takes once it is finished (FlacBlocks::writeInto): a FLAC input's
// all but a cue sheet whose positions the output would change, an Ogg input's comments, and
// the channel mask comment; null when there are none, or the output cannot be gone back over
// (a stream) or is no FLAC.
std::shared_ptr<const FlacBlocks> flacBlocksToCarry(const Metadata& metadata, int toContainer,
                                                    const CarryOver& carry);

// The comments an Ogg output takes from an Ogg or FLAC input once it is finished
// (writeOggComments): all of them, keys as written; empty when the output cannot be gone
// back over or is no Ogg.
std::optional<std::vector<std::string>> oggCommentsToCarry(const Metadata& metadata,
                                                           int toContainer, const CarryOver& carry);

// A coding-history line as broadcast practice writes it, "A=PCM,F=48000,W=24,M=stereo,T=...",
// ending in CR LF.
std::string codingHistoryLine(int encoding, int sampleRate, int channels, const std::string& text);

}  // namespace quillmere::audio
