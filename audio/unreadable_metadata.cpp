/*
 * Walks the block or page structure of a FLAC or Ogg file by positioned reads and collects, as
 * phrases for a message, what would be lost. Both entry points pass their comment data to the same
 * parser, which filters names through one table. Data that is cut short or not recognised ends the
 * walk without an error, so the result holds whatever was found up to there.
 */
#include "audio/unreadable_metadata.hpp"

#include <strings.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

#include "audio/ogg_pages.hpp"

namespace quillmere::audio {

namespace {

enum BlockType : int { kApplication = 2, kVorbisComment = 4, kCueSheet = 5, kPicture = 6 };

// The comment names libsndfile reads as its text tags.
constexpr std::array<const char*, 11> kMappedComments = {
    "TITLE", "COPYRIGHT", "SOFTWARE", "ARTIST",      "COMMENT", "DESCRIPTION",
    "DATE",  "ALBUM",     "LICENSE",  "TRACKNUMBER", "GENRE"};

bool readAt(int fd, int64_t offset, void* into, std::size_t size) {
    return ::pread(fd, into, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

uint32_t littleEndian(const unsigned char* b) {
    // The cast matters for the top byte only: as an int, a value of 0x80 or more shifted by 24
    // would reach the sign bit.
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

// An ID3v2 tag before the stream: its size, so that the search starts after it.
int64_t id3Size(int fd) {
    unsigned char head[10];
    if (!readAt(fd, 0, head, sizeof head) || std::memcmp(head, "ID3", 3) != 0) return 0;
    // Each size byte carries 7 bits, and the 10 header bytes are not counted in it: 00 00 02 01 is
    // 2 * 128 + 1 = 257, so the stream starts at 267.
    return 10 + ((head[6] & 0x7F) << 21 | (head[7] & 0x7F) << 14 | (head[8] & 0x7F) << 7 |
                 (head[9] & 0x7F));
}

bool isMapped(const std::string& name) {
    for (const char* mapped : kMappedComments) {
        if (strcasecmp(mapped, name.c_str()) == 0) return true;
    }
    return false;
}

// The names of the comments that libsndfile does not map, from a VORBIS_COMMENT block.
void unmappedComments(const std::vector<unsigned char>& block, std::vector<std::string>& out) {
    std::size_t at = 0;
    auto u32 = [&](uint32_t& value) {
        // `at` never passes the block's end, so the subtraction cannot wrap; comparing what is
        // left, not `at` plus a length from the file, keeps that true for huge lengths.
        if (block.size() - at < 4) return false;
        value = littleEndian(block.data() + at);
        at += 4;
        return true;
    };
    uint32_t vendor = 0, count = 0;
    if (!u32(vendor) || block.size() - at < vendor) return;
    at += vendor;
    if (!u32(count)) return;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length = 0;
        if (!u32(length) || block.size() - at < length) return;
        const std::string comment(block.begin() + at, block.begin() + at + length);
        at += length;
        // Without a '=' find() gives npos and the whole comment counts as the name.
        const std::string name = comment.substr(0, comment.find('='));
        if (!isMapped(name)) out.push_back("the comment " + name);
    }
}

// The second packet of the audio stream: its comment header. Empty when there is none.
std::vector<unsigned char> secondOggPacket(int fd) {
    constexpr std::size_t kMaxPacket = 1 << 20;
    const std::optional<uint32_t> serial = oggSoundSerial(fd);
    if (!serial) return {};
    std::vector<unsigned char> packet;
    int packetIndex = 0;
    OggPage page;
    int64_t at = 0;
    for (int pages = 0; pages < 64 && page.read(fd, at); ++pages) {
        int64_t body = page.body;
        const bool ours = page.serial() == *serial;  // another stream's pages are passed over
        for (unsigned char segment : page.lacing) {
            if (ours && packetIndex == 1) {
                const std::size_t old = packet.size();
                packet.resize(old + segment);
                if (!readAt(fd, body, packet.data() + old, segment)) return {};
            }
            body += segment;
            // A segment under 255 bytes ends a packet: 600 bytes are laced 255, 255, 90, and 510
            // bytes 255, 255, 0. The index advances only here, so a packet may run on over several
            // pages.
            if (ours && segment < 255 && packetIndex++ == 1) return packet;
            if (packet.size() > kMaxPacket) return {};
        }
        at = body;
    }
    return {};
}

}  // namespace

std::vector<std::string> unreadableOggComments(int fd) {
    std::vector<std::string> found;
    std::vector<unsigned char> packet = secondOggPacket(fd);
    const bool vorbis = packet.size() > 7 && std::memcmp(packet.data(), "\x03vorbis", 7) == 0;
    const bool opus = packet.size() > 8 && std::memcmp(packet.data(), "OpusTags", 8) == 0;
    if (!vorbis && !opus) return found;
    // Past their differing signatures both headers have the same layout: vendor string, count,
    // comments.
    packet.erase(packet.begin(), packet.begin() + (vorbis ? 7 : 8));
    unmappedComments(packet, found);
    return found;
}

std::vector<std::string> unreadableFlacMetadata(int fd) {
    std::vector<std::string> found;
    int64_t at = id3Size(fd);
    char magic[4];
    if (!readAt(fd, at, magic, 4) || std::memcmp(magic, "fLaC", 4) != 0) return found;
    at += 4;
    int pictures = 0, applications = 0;
    for (bool last = false; !last;) {
        unsigned char head[4];
        if (!readAt(fd, at, head, sizeof head)) break;
        last = (head[0] & 0x80) != 0;
        const int type = head[0] & 0x7F;
        // The length is 24 bits, big-endian: 84 00 00 28 is the last block, type 4, with 40 bytes
        // of data, and `at` moves on by 44.
        const uint32_t length = head[1] << 16 | head[2] << 8 | head[3];
        if (type == kPicture) ++pictures;
        if (type == kApplication) ++applications;
        if (type == kCueSheet) found.push_back("the cue sheet");
        if (type == kVorbisComment) {
            std::vector<unsigned char> block(length);
            // A block that cannot be read in full adds no comments, but the walk still goes on to
            // the next header.
            if (readAt(fd, at + 4, block.data(), block.size())) unmappedComments(block, found);
        }
        at += 4 + static_cast<int64_t>(length);
    }
    // Pictures and application blocks are counted over the whole walk and reported once each,
    // after the entries added in file order.
    if (pictures > 0) {
        found.push_back(pictures == 1 ? "1 picture" : std::to_string(pictures) + " pictures");
    }
    if (applications > 0) found.push_back(std::to_string(applications) + " application blocks");
    return found;
}

}  // namespace quillmere::audio
