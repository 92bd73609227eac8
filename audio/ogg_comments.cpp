#include "audio/ogg_comments.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "audio/ogg_pages.hpp"
#include "audio/ogg_serial.hpp"
#include "audio/scratch_copy.hpp"

namespace quillmere::audio {

namespace {

constexpr std::size_t kPageHeader = 27;  // up to and including the segment count
constexpr std::size_t kSequenceAt = 18;
constexpr std::size_t kChecksumAt = 22;
constexpr std::size_t kMaxHeaderPackets = std::size_t{16} << 20;
constexpr unsigned char kContinued = 0x01;
constexpr std::string_view kVorbisComments = "\x03vorbis";
constexpr std::string_view kOpusTags = "OpusTags";

// What tells a stream's header packets apart: its identification header's magic, its
// comment header's, and how many header packets come before the audio (Vorbis has a setup
// header after the comments, Opus none). A Vorbis comment header ends in a framing bit.
struct Codec {
    std::string_view identification, comments;
    std::size_t headers;
    bool framingBit;
};
constexpr Codec kVorbis{"\x01vorbis", kVorbisComments, 3, true};
constexpr Codec kOpus{"OpusHead", kOpusTags, 2, false};

using Bytes = std::vector<unsigned char>;

uint32_t littleEndian(const unsigned char* b) {
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

void putLittleEndian(unsigned char* at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

void appendLittleEndian(Bytes& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

bool readAt(int fd, int64_t offset, unsigned char* into, std::size_t size) {
    return ::pread(fd, into, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

// The whole page at `at`; empty at the end of the file or where no page is.
Bytes readPage(int fd, int64_t at) {
    Bytes page(kPageHeader);
    if (!readAt(fd, at, page.data(), kPageHeader) || std::memcmp(page.data(), "OggS", 4) != 0) {
        return {};
    }
    const std::size_t segments = page[26];
    page.resize(kPageHeader + segments);
    if (!readAt(fd, at + kPageHeader, page.data() + kPageHeader, segments)) return {};
    std::size_t body = 0;
    for (std::size_t i = 0; i < segments; ++i) body += page[kPageHeader + i];
    page.resize(kPageHeader + segments + body);
    if (!readAt(fd, at + static_cast<int64_t>(kPageHeader + segments),
                page.data() + kPageHeader + segments, body)) {
        return {};
    }
    return page;
}

struct HeaderPackets {
    std::vector<Bytes> packets;
    std::vector<bool> endPages;  // each packet's last segment is its page's last
    std::size_t pages = 0;       // the pages they take, of every stream
    int64_t end = 0;             // where the page after them begins
};

// The first `count` packets of the stream `serial` (its headers), or of every page when it
// is empty; the pages of other streams are passed over.
std::optional<HeaderPackets> readHeaderPackets(int fd, std::optional<uint32_t> serial,
                                               std::size_t count) {
    HeaderPackets h;
    Bytes current;
    OggPage page;
    int64_t at = 0;
    for (std::size_t index = 0; index < 256 && page.read(fd, at); ++index) {
        at = page.end();
        if (serial && page.serial() != *serial) continue;
        int64_t body = page.body;
        for (std::size_t s = 0; s < page.lacing.size(); ++s) {
            const std::size_t length = page.lacing[s];
            const std::size_t old = current.size();
            current.resize(old + length);
            if (!readAt(fd, body, current.data() + old, length)) return std::nullopt;
            body += static_cast<int64_t>(length);
            if (current.size() > kMaxHeaderPackets) return std::nullopt;
            if (length == 255) continue;
            h.packets.push_back(std::move(current));
            current.clear();
            h.endPages.push_back(s + 1 == page.lacing.size());
            if (h.packets.size() == count) {
                h.pages = index + 1;
                h.end = at;
                return h;
            }
        }
    }
    return std::nullopt;
}

struct CommentHeader {
    std::string vendor;
    std::vector<std::string> comments;
};

// A Vorbis comment header, or Opus's, which holds the same after its own magic.
std::optional<CommentHeader> parseCommentHeader(const Bytes& packet) {
    std::size_t at = 0;
    if (packet.size() >= kVorbisComments.size() &&
        std::memcmp(packet.data(), kVorbisComments.data(), kVorbisComments.size()) == 0) {
        at = kVorbisComments.size();
    } else if (packet.size() >= kOpusTags.size() &&
               std::memcmp(packet.data(), kOpusTags.data(), kOpusTags.size()) == 0) {
        at = kOpusTags.size();
    } else {
        return std::nullopt;
    }
    const auto text = [&](std::string& into) {
        if (packet.size() - at < 4) return false;
        const uint32_t length = littleEndian(packet.data() + at);
        at += 4;
        if (packet.size() - at < length) return false;
        into.assign(reinterpret_cast<const char*>(packet.data() + at), length);
        at += length;
        return true;
    };
    CommentHeader header;
    if (!text(header.vendor) || packet.size() - at < 4) return std::nullopt;
    const uint32_t count = littleEndian(packet.data() + at);
    at += 4;
    for (uint32_t i = 0; i < count; ++i) {
        std::string comment;
        if (!text(comment)) return std::nullopt;
        header.comments.push_back(std::move(comment));
    }
    return header;
}

bool startsWith(const Bytes& packet, std::string_view magic) {
    return packet.size() >= magic.size() &&
           std::memcmp(packet.data(), magic.data(), magic.size()) == 0;
}

Bytes commentPacket(const Codec& codec, const std::string& vendor,
                    const std::vector<std::string>& comments) {
    Bytes packet(codec.comments.begin(), codec.comments.end());
    appendLittleEndian(packet, static_cast<uint32_t>(vendor.size()));
    packet.insert(packet.end(), vendor.begin(), vendor.end());
    appendLittleEndian(packet, static_cast<uint32_t>(comments.size()));
    for (const auto& comment : comments) {
        appendLittleEndian(packet, static_cast<uint32_t>(comment.size()));
        packet.insert(packet.end(), comment.begin(), comment.end());
    }
    if (codec.framingBit) packet.push_back(1);
    return packet;
}

void finishPage(Bytes& page, uint32_t sequence) {
    putLittleEndian(page.data() + kSequenceAt, sequence, 4);
    putLittleEndian(page.data() + kChecksumAt, 0, 4);
    putLittleEndian(page.data() + kChecksumAt, pageChecksum(page), 4);
}

// `packets` laid out in pages as libogg flushes headers: up to 255 segments a page, the
// granule position 0 on a page where a packet ends (else -1), "continued" where a page
// begins inside a packet.
std::vector<Bytes> paginate(const std::vector<Bytes>& packets, const unsigned char* serial,
                            uint32_t firstSequence) {
    struct Segment {
        std::size_t packet, offset, length;
        bool first, last;
    };
    std::vector<Segment> segments;
    for (std::size_t p = 0; p < packets.size(); ++p) {
        const std::size_t size = packets[p].size();
        for (std::size_t offset = 0;; offset += 255) {
            const std::size_t length = std::min<std::size_t>(255, size - offset);
            segments.push_back({p, offset, length, offset == 0, length < 255});
            if (length < 255) break;
        }
    }
    std::vector<Bytes> pages;
    for (std::size_t begin = 0; begin < segments.size(); begin += 255) {
        const std::size_t end = std::min(segments.size(), begin + 255);
        Bytes page(kPageHeader);
        std::memcpy(page.data(), "OggS", 4);
        page[5] = segments[begin].first ? 0 : kContinued;
        bool packetEnds = false;
        for (std::size_t s = begin; s < end; ++s) packetEnds = packetEnds || segments[s].last;
        putLittleEndian(page.data() + 6, packetEnds ? 0 : ~uint64_t{0}, 8);
        std::memcpy(page.data() + 14, serial, 4);
        page[26] = static_cast<unsigned char>(end - begin);
        for (std::size_t s = begin; s < end; ++s) {
            page.push_back(static_cast<unsigned char>(segments[s].length));
        }
        for (std::size_t s = begin; s < end; ++s) {
            const Bytes& packet = packets[segments[s].packet];
            const auto from = packet.begin() + static_cast<std::ptrdiff_t>(segments[s].offset);
            page.insert(page.end(), from, from + static_cast<std::ptrdiff_t>(segments[s].length));
        }
        finishPage(page, firstSequence + static_cast<uint32_t>(pages.size()));
        pages.push_back(std::move(page));
    }
    return pages;
}

bool writeAll(int fd, const Bytes& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::optional<std::vector<std::string>> readOggComments(int fd) {
    const std::optional<uint32_t> serial = oggSoundSerial(fd);
    if (!serial) return std::nullopt;
    const auto headers = readHeaderPackets(fd, serial, 2);
    if (!headers) return std::nullopt;
    const auto parsed = parseCommentHeader(headers->packets[1]);
    if (!parsed) return std::nullopt;
    return parsed->comments;
}

bool writeOggComments(int fd, const std::vector<std::string>& comments) {
    // libsndfile writes one stream: its pages are rewritten as they come.
    const auto identification = readHeaderPackets(fd, std::nullopt, 1);
    if (!identification) return false;
    const Bytes& id = identification->packets[0];
    const Codec* codec = startsWith(id, kVorbis.identification) ? &kVorbis
                         : startsWith(id, kOpus.identification) ? &kOpus
                                                                : nullptr;
    if (codec == nullptr) return false;
    const auto headers = readHeaderPackets(fd, std::nullopt, codec->headers);
    // Vorbis and Opus put the identification header alone on the first page and start the
    // audio on a page of its own: only then can the pages between be laid out anew.
    if (!headers || !headers->endPages[0] || !headers->endPages.back()) return false;
    const Bytes& comment = headers->packets[1];
    if (!startsWith(comment, codec->comments)) return false;
    const auto parsed = parseCommentHeader(comment);
    const Bytes first = readPage(fd, 0);
    if (!parsed || first.empty() || first[26] == 0) return false;
    std::vector<Bytes> packets = {commentPacket(*codec, parsed->vendor, comments)};
    packets.insert(packets.end(), headers->packets.begin() + 2, headers->packets.end());
    const std::vector<Bytes> pages = paginate(packets, first.data() + 14, 1);
    // The audio pages' sequence numbers follow the new header pages.
    const int64_t shift =
        static_cast<int64_t>(1 + pages.size()) - static_cast<int64_t>(headers->pages);

    std::unique_ptr<std::FILE, int (*)(std::FILE*)> scratch(std::tmpfile(), std::fclose);
    if (!scratch) return false;
    const int out = ::fileno(scratch.get());
    if (!writeAll(out, first)) return false;
    for (const auto& page : pages) {
        if (!writeAll(out, page)) return false;
    }
    for (int64_t at = headers->end;;) {
        Bytes page = readPage(fd, at);
        if (page.empty()) {
            Bytes probe(1);
            if (readAt(fd, at, probe.data(), 1)) return false;  // bytes that are no page
            break;
        }
        at += static_cast<int64_t>(page.size());
        const int64_t sequence = int64_t{littleEndian(page.data() + kSequenceAt)} + shift;
        finishPage(page, static_cast<uint32_t>(sequence));
        if (!writeAll(out, page)) return false;
    }
    return copyOver(out, fd);
}

}  // namespace quillmere::audio
