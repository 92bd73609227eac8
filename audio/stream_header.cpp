#include "audio/stream_header.hpp"

#include <sndfile.h>

#include <array>
#include <string>

namespace quillmere::audio {

namespace {

// sox's "length unspecified" data size, and the largest sizes ffmpeg writes.
constexpr uint32_t kSoxPlaceholder = 0x7FFFF000u;
constexpr uint32_t kRiffMaximum = 0xFFFFFFFFu;
constexpr uint64_t kW64Placeholder = 0x7FFFFFFFFFFFFFFFull;
// A W64 size this large is a placeholder, not a length: no file reaches 4 EiB.
constexpr uint64_t kW64Implausible = uint64_t{1} << 62;

constexpr std::array<int, 4> kStreamable = {SF_FORMAT_WAV, SF_FORMAT_W64, SF_FORMAT_FLAC,
                                            SF_FORMAT_OGG};

// The GUID tail shared by W64's "wave", "fmt " and "data" and by the extensible subformats.
constexpr unsigned char kW64Tail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1,
                                        0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr unsigned char kW64Riff[16] = {'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11,
                                        0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr unsigned char kSubformatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagFloat = 3;
constexpr uint16_t kTagExtensible = 0xFFFE;

class Bytes {
  public:
    // Room for the longest header (W64 with an extensible "fmt "), so that no insert grows
    // the buffer; GCC 12 also misreads an insert into an empty vector as an overflow.
    Bytes() { out_.reserve(128); }
    void text(const char* four) { out_.insert(out_.end(), four, four + 4); }
    void raw(const unsigned char* from, std::size_t n) { out_.insert(out_.end(), from, from + n); }
    void u16(uint32_t v) { little(v, 2); }
    void u32(uint32_t v) { little(v, 4); }
    void u64(uint64_t v) { little(v, 8); }
    std::size_t size() const { return out_.size(); }
    std::vector<unsigned char> take() { return std::move(out_); }

  private:
    void little(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) out_.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
    std::vector<unsigned char> out_;
};

// The "fmt " chunk's body: WAVEFORMATEX, or WAVEFORMATEXTENSIBLE with the channel mask.
std::vector<unsigned char> formatBody(const AudioFormat& format, int channels, int sampleRate,
                                      uint32_t channelMask) {
    const int bytes = bytesPerSample(format.encoding);
    const bool isFloat = format.encoding == SF_FORMAT_FLOAT || format.encoding == SF_FORMAT_DOUBLE;
    const uint16_t tag = isFloat ? kTagFloat : kTagPcm;
    Bytes body;
    body.u16(channelMask != 0 ? kTagExtensible : tag);
    body.u16(static_cast<uint32_t>(channels));
    body.u32(static_cast<uint32_t>(sampleRate));
    body.u32(static_cast<uint32_t>(sampleRate) * static_cast<uint32_t>(bytes * channels));
    body.u16(static_cast<uint32_t>(bytes * channels));
    body.u16(static_cast<uint32_t>(bytes * 8));
    if (channelMask != 0) {
        body.u16(22);
        body.u16(static_cast<uint32_t>(bytes * 8));  // valid bits
        body.u32(channelMask);
        body.u16(tag);
        body.raw(kSubformatTail, sizeof kSubformatTail);
    }
    return body.take();
}

// ffmpeg's sizes: its reader then reads to the end of the stream, where sox's 0x7FFFF000
// would stop it after 2 GiB (a 96 kHz 24-bit stereo hour is more); sox reads these up to
// 4 GiB, the most a WAV holds, and warns of a "premature EOF" where the stream ends first.
std::vector<unsigned char> wavHeader(const std::vector<unsigned char>& fmt) {
    Bytes out;
    out.text("RIFF");
    out.u32(kRiffMaximum);
    out.text("WAVE");
    out.text("fmt ");
    out.u32(static_cast<uint32_t>(fmt.size()));
    out.raw(fmt.data(), fmt.size());
    out.text("data");
    out.u32(kRiffMaximum);
    return out.take();
}

std::vector<unsigned char> w64Header(const std::vector<unsigned char>& fmt) {
    Bytes out;
    auto guid = [&out](const char* four) {
        out.text(four);
        out.raw(kW64Tail, sizeof kW64Tail);
    };
    out.raw(kW64Riff, sizeof kW64Riff);
    out.u64(~uint64_t{0});
    guid("wave");
    guid("fmt ");
    out.u64(24 + fmt.size());
    out.raw(fmt.data(), fmt.size());
    // fmt's 16 or 40 bytes keep the chunks on the 8-byte boundaries W64 asks for.
    guid("data");
    out.u64(kW64Placeholder);
    return out.take();
}

}  // namespace

bool streamsWithoutSeeking(int container) {
    if (container == SF_FORMAT_WAVEX) return true;
    for (int c : kStreamable) {
        if (c == container) return true;
    }
    return false;
}

std::string streamableContainerNames() {
    std::string names;
    for (std::size_t i = 0; i < kStreamable.size(); ++i) {
        if (i > 0) names += i + 1 == kStreamable.size() ? " or " : ", ";
        names += containerName(kStreamable[i]);
    }
    return names;
}

bool hasStreamedHeader(int container) {
    return container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX || container == SF_FORMAT_W64;
}

std::vector<unsigned char> streamedHeader(const AudioFormat& format, int channels, int sampleRate,
                                          uint32_t channelMask) {
    const auto fmt = formatBody(format, channels, sampleRate, channelMask);
    return format.container == SF_FORMAT_W64 ? w64Header(fmt) : wavHeader(fmt);
}

bool isPlaceholderWavSize(uint32_t bytes) {
    return bytes == 0 || bytes == kSoxPlaceholder || bytes == kRiffMaximum;
}

bool announcesUnknownLength(int container, int64_t frames, int bytesPerFrame) {
    if (bytesPerFrame <= 0) return false;
    const auto placeholder = [&](uint64_t bytes) {
        return frames == static_cast<int64_t>(bytes / static_cast<uint64_t>(bytesPerFrame));
    };
    switch (container) {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
            return placeholder(kSoxPlaceholder) || placeholder(kRiffMaximum);
        case SF_FORMAT_W64:
            return frames >= static_cast<int64_t>(kW64Implausible / bytesPerFrame);
        default:
            return false;
    }
}

}  // namespace quillmere::audio
