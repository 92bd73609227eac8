/*
 * Reads the speaker position of each channel from an open file and turns such a layout into a
 * readable name, a suitable output format or a WAVE channel mask. One table ties libsndfile's
 * channel numbers to names and mask bits, and both the naming and the mask look channels up in it.
 * An empty vector stands for no layout throughout.
 */
#include "audio/channel_layout.hpp"

#include <sndfile.h>

#include <algorithm>
#include <array>

namespace quillmere::audio {

namespace {

struct Speaker {
    int map;           // SF_CHANNEL_MAP_*
    const char* name;  // as ffmpeg's channel layouts name it
    uint32_t waveBit;  // its bit in a WAVE_FORMAT_EXTENSIBLE mask; 0 for none
};

// The invalid entry must stay last, since speaker() falls back on it. Different map values may
// share a name and a bit: mono, center and front center are each FC, 0x4.
constexpr std::array<Speaker, 27> kSpeakers = {{
    {SF_CHANNEL_MAP_MONO, "FC", 0x4},
    {SF_CHANNEL_MAP_LEFT, "FL", 0x1},
    {SF_CHANNEL_MAP_RIGHT, "FR", 0x2},
    {SF_CHANNEL_MAP_CENTER, "FC", 0x4},
    {SF_CHANNEL_MAP_FRONT_LEFT, "FL", 0x1},
    {SF_CHANNEL_MAP_FRONT_RIGHT, "FR", 0x2},
    {SF_CHANNEL_MAP_FRONT_CENTER, "FC", 0x4},
    {SF_CHANNEL_MAP_REAR_CENTER, "BC", 0x100},
    {SF_CHANNEL_MAP_REAR_LEFT, "BL", 0x10},
    {SF_CHANNEL_MAP_REAR_RIGHT, "BR", 0x20},
    {SF_CHANNEL_MAP_LFE, "LFE", 0x8},
    {SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER, "FLC", 0x40},
    {SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER, "FRC", 0x80},
    {SF_CHANNEL_MAP_SIDE_LEFT, "SL", 0x200},
    {SF_CHANNEL_MAP_SIDE_RIGHT, "SR", 0x400},
    {SF_CHANNEL_MAP_TOP_CENTER, "TC", 0x800},
    {SF_CHANNEL_MAP_TOP_FRONT_LEFT, "TFL", 0x1000},
    {SF_CHANNEL_MAP_TOP_FRONT_RIGHT, "TFR", 0x4000},
    {SF_CHANNEL_MAP_TOP_FRONT_CENTER, "TFC", 0x2000},
    {SF_CHANNEL_MAP_TOP_REAR_LEFT, "TBL", 0x8000},
    {SF_CHANNEL_MAP_TOP_REAR_RIGHT, "TBR", 0x20000},
    {SF_CHANNEL_MAP_TOP_REAR_CENTER, "TBC", 0x10000},
    {SF_CHANNEL_MAP_AMBISONIC_B_W, "W", 0},
    {SF_CHANNEL_MAP_AMBISONIC_B_X, "X", 0},
    {SF_CHANNEL_MAP_AMBISONIC_B_Y, "Y", 0},
    {SF_CHANNEL_MAP_AMBISONIC_B_Z, "Z", 0},
    {SF_CHANNEL_MAP_INVALID, "?", 0},
}};

// A value the table lacks yields "?" and no mask bit, so callers need no check of their own.
const Speaker& speaker(int map) {
    for (const auto& s : kSpeakers) {
        if (s.map == map) return s;
    }
    return kSpeakers.back();
}

}  // namespace

std::vector<int> readChannelLayout(SNDFILE* file, int channels) {
    std::vector<int> layout(static_cast<std::size_t>(channels), SF_CHANNEL_MAP_INVALID);
    // The command takes the size of the array in bytes, not channels: 6 channels with a 4-byte int
    // make 24.
    if (channels < 1 || !sf_command(file, SFC_GET_CHANNEL_MAP_INFO, layout.data(),
                                    static_cast<int>(layout.size() * sizeof(int)))) {
        return {};
    }
    // A map that places no channel at all is treated as no layout; one known position is enough to
    // keep it, and the unplaced channels then show as "?".
    const bool any = std::any_of(layout.begin(), layout.end(),
                                 [](int map) { return map != SF_CHANNEL_MAP_INVALID; });
    return any ? layout : std::vector<int>{};
}

std::string channelLayoutName(const std::vector<int>& layout) {
    std::string name;
    for (const int map : layout) {
        if (!name.empty()) name += ' ';
        name += speaker(map).name;
    }
    return name;
}

bool holdsChannelLayout(int container) {
    return container == SF_FORMAT_WAVEX || container == SF_FORMAT_RF64 ||
           container == SF_FORMAT_CAF || container == SF_FORMAT_AIFF;
}

AudioFormat keepingChannelLayout(const AudioFormat& format, const std::vector<int>& layout) {
    if (layout.empty() || format.container != SF_FORMAT_WAV) return format;
    return AudioFormat{SF_FORMAT_WAVEX, format.encoding};
}

// A mask records which speakers are present but not their order, so the channels must already
// follow the bits. FL FR FC LFE gives 0x1 | 0x2 | 0x4 | 0x8 = 0xF; FR FL gives nothing, as 0x1
// comes after 0x2. An empty layout gives 0, not an empty result.
std::optional<uint32_t> waveChannelMask(const std::vector<int>& layout) {
    uint32_t mask = 0;
    uint32_t last = 0;
    for (const int map : layout) {
        const uint32_t bit = speaker(map).waveBit;
        if (bit == 0 || bit <= last) return std::nullopt;  // no bit, or out of the bits' order
        mask |= bit;
        last = bit;
    }
    return mask;
}

}  // namespace quillmere::audio
