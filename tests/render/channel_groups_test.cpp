#include "render/channel_groups.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "render/excerpt.hpp"

namespace quillmere::testing {
namespace {

using namespace quillmere::render;

// Pairs in channel order; an odd last channel is a group of its own, paired with itself.
TEST(ChannelGroups, PairChannelsInOrderAndAnOddLastOneWithItself) {
    const std::vector<ChannelGroup> five = channelGroups(5);
    ASSERT_EQ(five.size(), 3u);
    EXPECT_EQ(five[0].left, 0);
    EXPECT_EQ(five[0].right, 1);
    EXPECT_EQ(five[1].left, 2);
    EXPECT_EQ(five[1].right, 3);
    EXPECT_EQ(five[2].left, 4);
    EXPECT_EQ(five[2].right, 4);
    EXPECT_FALSE(five[1].single());
    EXPECT_TRUE(five[2].single());
    const std::vector<ChannelGroup> mono = channelGroups(1);
    ASSERT_EQ(mono.size(), 1u);
    EXPECT_TRUE(mono[0].single());
}

// A group's two channels come out of an interleaved block and go back to their places; a
// single channel goes back once, from the left of the pair, and leaves its neighbours alone.
TEST(ChannelGroups, TakeAndPutTheirOwnChannelsOfAnInterleavedBlock) {
    const double in[] = {1, 2, 3, 11, 12, 13};  // two frames of three channels
    double left[2], right[2];
    takeGroup(ChannelGroup{0, 1}, in, 3, 2, left, right);
    EXPECT_EQ(left[0], 1);
    EXPECT_EQ(left[1], 11);
    EXPECT_EQ(right[0], 2);
    EXPECT_EQ(right[1], 12);
    takeGroup(ChannelGroup{2, 2}, in, 3, 2, left, right);
    EXPECT_EQ(left[1], 13);
    EXPECT_EQ(right[1], 13);

    double out[6] = {};
    const double l[] = {5, 15}, r[] = {-5, -15};
    putGroup(ChannelGroup{2, 2}, l, r, 2, out, 3);
    EXPECT_EQ(out[2], 5);
    EXPECT_EQ(out[5], 15);
    putGroup(ChannelGroup{0, 1}, r, l, 2, out, 3);
    EXPECT_EQ(out[0], -5);
    EXPECT_EQ(out[1], 5);
    EXPECT_EQ(out[3], -15);
    EXPECT_EQ(out[4], 15);
    EXPECT_EQ(out[2], 5) << "the pair left the third channel alone";
}

// An excerpt's frames are counted to the nearest; without a duration, it has no end.
TEST(Excerpt, FramesToTheNearestAndNoEndWithoutADuration) {
    EXPECT_EQ(framesAt(1.5, 44100), 66150);
    EXPECT_EQ(framesAt(0.00001, 44100), 0);
    EXPECT_EQ(framesAt(0.00002, 44100), 1);
    RenderSettings settings;
    EXPECT_EQ(excerptLength(settings, 48000), std::numeric_limits<int64_t>::max());
    settings.durationSeconds = 0.25;
    EXPECT_EQ(excerptLength(settings, 48000), 12000);
}

}  // namespace
}  // namespace quillmere::testing
