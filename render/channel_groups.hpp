// How a render groups a file's channels: as pairs (1-2, 3-4, ...), each processed as a
// stereo pair; a mono file or an odd last channel is a pair of one channel with itself,
// processed as an identical pair and written once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillmere::render {

struct ChannelGroup {
    int left = 0;
    int right = 0;  // equals left for a mono file or an odd last channel

    bool single() const { return right == left; }
};

// The groups of a file with `channels` channels, in channel order.
inline std::vector<ChannelGroup> channelGroups(int channels) {
    std::vector<ChannelGroup> groups;
    for (int left = 0; left < channels; left += 2) {
        groups.push_back({left, std::min(left + 1, channels - 1)});
    }
    return groups;
}

// Copies a group's two channels out of an interleaved block.
template <typename Sample>
void takeGroup(const ChannelGroup& group, const Sample* interleaved, int channels, int64_t frames,
               Sample* left, Sample* right) {
    for (int64_t i = 0; i < frames; ++i) {
        left[i] = interleaved[static_cast<std::size_t>(i) * channels + group.left];
        right[i] = interleaved[static_cast<std::size_t>(i) * channels + group.right];
    }
}

// Copies a group's two channels into an interleaved block; a single channel once.
template <typename Sample>
void putGroup(const ChannelGroup& group, const Sample* left, const Sample* right, int64_t frames,
              Sample* interleaved, int channels) {
    for (int64_t i = 0; i < frames; ++i) {
        interleaved[static_cast<std::size_t>(i) * channels + group.left] = left[i];
        if (!group.single()) {
            interleaved[static_cast<std::size_t>(i) * channels + group.right] = right[i];
        }
    }
}

}  // namespace quillmere::render
