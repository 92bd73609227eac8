#include "audio/unreadable_metadata.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "audio/ogg_comments.hpp"
#include "tests/support/temp_dir.hpp"

namespace quillmere::testing {
namespace {

void le32(std::string& v, uint32_t x) {
    // Least significant byte first: 4 becomes 04 00 00 00.
    for (int s = 0; s < 32; s += 8) v += static_cast<char>(x >> s);
}

// One Ogg page of the stream `serial` holding `packet` (checksum left 0: the reader does not
// need it).
std::string oggPage(const std::string& packet, uint32_t serial = 0) {
    std::string page = "OggS";
    page += std::string(10, '\0');
    le32(page, serial);
    page += std::string(8, '\0');
    std::string lacing;
    std::size_t left = packet.size();
    for (; left >= 255; left -= 255) lacing += static_cast<char>(255);
    lacing += static_cast<char>(left);
    page += static_cast<char>(lacing.size());
    return page + lacing + packet;
}

std::string comments(const std::string& magic, const std::vector<std::string>& entries) {
    std::string packet = magic;
    le32(packet, 4);
    packet += "test";
    le32(packet, static_cast<uint32_t>(entries.size()));
    for (const auto& entry : entries) {
        le32(packet, static_cast<uint32_t>(entry.size()));
        packet += entry;
    }
    return packet;
}

std::vector<std::string> unreadableOf(const std::string& bytes) {
    TempDir dir;
    const std::string path = dir.path("in.ogg");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // The descriptor's offset is at the end of the file after the write, so the reader must
    // position itself.
    auto found = audio::unreadableOggComments(fd);
    ::close(fd);
    return found;
}

TEST(OggComments, ThoseWithoutATextTagAreNamed) {
    // A comment header longer than one lacing segment, on the second page.
    const std::string long_value = "MUSICBRAINZ_ALBUMID=" + std::string(400, 'x');
    const std::string bytes =
        oggPage("\x01vorbis-identification") +
        oggPage(comments("\x03vorbis", {"TITLE=Side A", "REPLAYGAIN_TRACK_GAIN=-3 dB", long_value,
                                        "artist=Quartet"}));
    EXPECT_EQ(unreadableOf(bytes), (std::vector<std::string>{"the comment REPLAYGAIN_TRACK_GAIN",
                                                             "the comment MUSICBRAINZ_ALBUMID"}));
}

TEST(OggComments, OpusTagsToo) {
    const std::string bytes =
        oggPage("OpusHead-identification") + oggPage(comments("OpusTags", {"ENCODER=opusenc"}));
    EXPECT_EQ(unreadableOf(bytes), std::vector<std::string>{"the comment ENCODER"});
}

// A video stream's headers come first, interleaved with the sound's: the comments looked at
// are the sound's, the stream libsndfile decodes.
TEST(OggComments, OfTheSoundStreamInAMultiplexedFile) {
    const std::string bytes =
        oggPage("\x80theora-identification", 7) + oggPage("\x01vorbis-identification", 9) +
        oggPage(comments("\x81theora", {"VIDEO_ONLY=yes"}), 7) +
        oggPage(comments("\x03vorbis", {"TITLE=Side A", "REPLAYGAIN_TRACK_GAIN=-3 dB"}), 9);
    EXPECT_EQ(unreadableOf(bytes), std::vector<std::string>{"the comment REPLAYGAIN_TRACK_GAIN"});
}

std::optional<std::vector<std::string>> commentsOf(const std::string& bytes) {
    TempDir dir;
    const std::string path = dir.path("in.ogg");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    auto found = audio::readOggComments(fd);
    ::close(fd);
    return found;
}

struct MultiplexedCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> comments;  // read whole, for carrying into an Ogg output
};

void PrintTo(const MultiplexedCase& c, std::ostream* os) {
    *os << c.name;
}

class MultiplexedOgg : public ::testing::TestWithParam<MultiplexedCase> {};

// The sound stream's comments (libsndfile decodes the stream of the first page) are read
// whole and named where they have no text tag; another stream's never are.
TEST_P(MultiplexedOgg, CommentsAreTheSoundStreams) {
    const MultiplexedCase& c = GetParam();
    EXPECT_EQ(commentsOf(c.bytes), c.comments);
    EXPECT_EQ(unreadableOf(c.bytes), std::vector<std::string>{"the comment REPLAYGAIN_TRACK_GAIN"});
}

const std::vector<std::string> kSideA = {"TITLE=Side A", "REPLAYGAIN_TRACK_GAIN=-3 dB"};

INSTANTIATE_TEST_SUITE_P(
    OggComments, MultiplexedOgg,
    ::testing::Values(
        // A video stream's headers come first, interleaved with the sound's.
        MultiplexedCase{"VideoFirst",
                        oggPage("\x80theora-identification", 7) +
                            oggPage("\x01vorbis-identification", 9) +
                            oggPage(comments("\x81theora", {"VIDEO_ONLY=yes"}), 7) +
                            oggPage(comments("\x03vorbis", kSideA), 9) +
                            oggPage("\x82theora-setup", 7) + oggPage("\x05vorbis-setup", 9),
                        kSideA},
        // Two sound streams, their identification headers first: the first is decoded.
        MultiplexedCase{"TwoSoundStreams",
                        oggPage("\x01vorbis-identification", 3) +
                            oggPage("OpusHead-identification", 4) +
                            oggPage(comments("\x03vorbis", kSideA), 3) +
                            oggPage(comments("OpusTags", {"ENCODER=opusenc", "SECOND=yes"}), 4) +
                            oggPage("\x05vorbis-setup", 3),
                        kSideA}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OggComments, NotOggIsNothing) {
    EXPECT_TRUE(unreadableOf("RIFF....WAVE").empty());
}

}  // namespace
}  // namespace quillmere::testing
