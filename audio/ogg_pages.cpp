/*
 * Finds an Ogg file's sound stream by stepping from page to page: a page's segment sizes add up to
 * where the next one begins. The walk ends after 64 pages or where no page can be read.
 */
#include "audio/ogg_pages.hpp"

#include <unistd.h>

#include <cstring>

namespace quillmere::audio {

namespace {

bool readAt(int fd, int64_t offset, void* into, std::size_t size) {
    return ::pread(fd, into, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

}  // namespace

bool OggPage::read(int fd, int64_t at) {
    if (!readAt(fd, at, head, sizeof head) || std::memcmp(head, "OggS", 4) != 0) return false;
    lacing.resize(head[26]);
    if (!readAt(fd, at + 27, lacing.data(), lacing.size())) return false;
    body = at + 27 + static_cast<int64_t>(lacing.size());
    return true;
}

uint32_t OggPage::serial() const {
    // Cast before the shift, as a top byte of 128 or more would overflow an int.
    return head[14] | head[15] << 8 | head[16] << 16 | static_cast<uint32_t>(head[17]) << 24;
}

int64_t OggPage::end() const {
    int64_t size = 0;
    // For a page at 0 with sizes 255, 255 and 10, body is 30 and the end 550.
    for (unsigned char segment : lacing) size += segment;
    return body + size;
}

std::optional<uint32_t> oggSoundSerial(int fd) {
    OggPage page;
    int64_t at = 0;
    for (int pages = 0; pages < 64 && page.read(fd, at); ++pages) {
        unsigned char start[8];
        // The FLAC literal is in two parts because F is a hex digit, which the \x7f escape would
        // take in.
        if (readAt(fd, page.body, start, sizeof start) &&
            (std::memcmp(start, "\x01vorbis", 7) == 0 || std::memcmp(start, "OpusHead", 8) == 0 ||
             std::memcmp(start,
                         "\x7f"
                         "FLAC",
                         5) == 0)) {
            return page.serial();
        }
        at = page.end();
    }
    return std::nullopt;
}

}  // namespace quillmere::audio
