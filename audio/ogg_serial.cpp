/*
 * Gives the pages of an Ogg file a new serial number in place, walking from the start. Each page
 * is read whole into one buffer, because its checksum covers the body too, but only the 27 header
 * bytes are written back. Pages done before a failure keep their new serial.
 */
#include "audio/ogg_serial.hpp"

#include <unistd.h>

#include <array>
#include <cstring>
#include <vector>

namespace quillmere::audio {

namespace {

constexpr std::size_t kHeaderSize = 27;  // up to and including the segment count
constexpr std::size_t kSerialAt = 14;
constexpr std::size_t kChecksumAt = 22;

// The Ogg page checksum: CRC-32 with polynomial 0x04C11DB7, no reflection, starting at 0.
const std::array<uint32_t, 256> kCrcTable = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i << 24;
        // For i = 1, seven shifts bring the bit to the top and the eighth drops it and leaves the
        // polynomial, so table[1] is 0x04C11DB7.
        for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
        table[i] = r;
    }
    return table;
}();

void putLittleEndian(unsigned char* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

bool readAt(int fd, off_t offset, unsigned char* into, std::size_t size) {
    return ::pread(fd, into, size, offset) == static_cast<ssize_t>(size);
}

}  // namespace

uint32_t pageChecksum(const std::vector<unsigned char>& page) {
    uint32_t crc = 0;
    for (unsigned char byte : page) crc = (crc << 8) ^ kCrcTable[((crc >> 24) ^ byte) & 0xFF];
    return crc;
}

bool fixOggSerial(int fd, uint32_t serial) {
    off_t at = 0;
    std::vector<unsigned char> page;
    for (;;) {
        page.resize(kHeaderSize);
        const ssize_t got = ::pread(fd, page.data(), kHeaderSize, at);
        // An empty file ends here too; 1 to 26 leftover bytes fail below.
        if (got == 0) return true;  // the end of the file, between pages
        if (got != static_cast<ssize_t>(kHeaderSize) || std::memcmp(page.data(), "OggS", 4) != 0) {
            return false;
        }
        const std::size_t segments = page[26];
        page.resize(kHeaderSize + segments);
        if (!readAt(fd, at + kHeaderSize, page.data() + kHeaderSize, segments)) return false;
        std::size_t body = 0;
        // Sizes 255 and 45 make a body of 300 and a page of 329 bytes, which is the step to the
        // next page.
        for (std::size_t i = 0; i < segments; ++i) body += page[kHeaderSize + i];
        page.resize(kHeaderSize + segments + body);
        if (!readAt(fd, at + kHeaderSize + segments, page.data() + kHeaderSize + segments, body)) {
            return false;
        }
        putLittleEndian(page.data() + kSerialAt, serial);
        // The sum covers the serial and its own field, so the serial is set and the old checksum
        // cleared before it is taken.
        putLittleEndian(page.data() + kChecksumAt, 0);
        putLittleEndian(page.data() + kChecksumAt, pageChecksum(page));
        if (::pwrite(fd, page.data(), kHeaderSize, at) != static_cast<ssize_t>(kHeaderSize)) {
            return false;
        }
        at += static_cast<off_t>(page.size());
    }
}

}  // namespace quillmere::audio
