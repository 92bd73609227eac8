// The recording's metadata through the renderer: what each output container keeps of a WAV
// that carries everything (text tags, bext, cue points, instrument data, an iXML chunk), the
// one warning line that names the rest, the coding-history line, what libsndfile cannot
// read of a FLAC file, and outputs that are the same bytes on every run.
#include <FLAC/metadata.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/ogg_comments.hpp"
#include "tests/cli/test_support.hpp"

namespace quillmere::testing {
namespace {

constexpr int64_t kFrames = 3000;
const std::string kIxml = "<BWFXML><PROJECT>tape 7</PROJECT></BWFXML>";
const std::string kHistory = "A=ANALOGUE,M=stereo,T=Studer A80\r\nA=PCM,F=44100,W=16,T=ADC\r\n";
using Broadcast = SF_BROADCAST_INFO_VAR(4096);

void setChunk(SNDFILE* file, const char* id, const std::string& data) {
    SF_CHUNK_INFO chunk{};
    std::memcpy(chunk.id, id, 4);
    chunk.id_size = 4;
    chunk.data = const_cast<char*>(data.data());
    chunk.datalen = static_cast<unsigned>(data.size());
    sf_set_chunk(file, &chunk);
}

// A WAV transfer with every kind of metadata libsndfile writes into WAV.
void writeTaggedWav(const std::string& path) {
    const Audio audio = testSignal(2, kFrames, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = audio.format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    sf_set_string(file, SF_STR_TITLE, "Side A");
    sf_set_string(file, SF_STR_ARTIST, "Quartet");
    auto bext = std::make_unique<Broadcast>();
    std::strcpy(bext->description, "Transfer of reel 7");
    std::strcpy(bext->originator, "Archive");
    bext->time_reference_low = 86400u * 48000u;
    bext->version = 1;
    std::memcpy(bext->coding_history, kHistory.data(), kHistory.size());
    bext->coding_history_size = static_cast<uint32_t>(kHistory.size());
    sf_command(file, SFC_SET_BROADCAST_INFO, bext.get(), sizeof(Broadcast));
    SF_CUES_VAR(2) cues{};
    cues.cue_count = 2;
    for (int i = 0; i < 2; ++i) {
        cues.cue_points[i].indx = i + 1;
        cues.cue_points[i].position = cues.cue_points[i].sample_offset = 100 + 1900 * i;
        cues.cue_points[i].fcc_chunk = 0x61746164;  // 'data'
    }
    sf_command(file, SFC_SET_CUE, &cues, sizeof cues);
    SF_INSTRUMENT instrument{};
    instrument.basenote = 60;
    instrument.key_hi = instrument.velocity_hi = 127;
    instrument.loop_count = 1;
    instrument.loops[0] = {SF_LOOP_FORWARD, 10, 1000, 0};
    sf_command(file, SFC_SET_INSTRUMENT, &instrument, sizeof instrument);
    setChunk(file, "iXML", kIxml);
    sf_writef_double(file, audio.samples.data(), kFrames);
    sf_close(file);
}

// What an output holds, read back with libsndfile.
struct Found {
    bool title = false;
    std::string history;  // the bext coding history, if there is a bext
    bool bext = false;
    uint64_t timeReference = 0;
    uint32_t cues = 0;
    std::vector<int64_t> cuePositions;
    bool instrument = false;
    bool ixml = false;
};

Found readBack(const std::string& path) {
    Found found;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return found;
    const char* title = sf_get_string(file, SF_STR_TITLE);
    found.title = title != nullptr && std::string(title) == "Side A";
    auto bext = std::make_unique<Broadcast>();
    if (sf_command(file, SFC_GET_BROADCAST_INFO, bext.get(), sizeof(Broadcast))) {
        found.bext = std::string(bext->description) == "Transfer of reel 7" &&
                     bext->time_reference_low == 86400u * 48000u;
        found.history = bext->coding_history;
        found.timeReference = uint64_t{bext->time_reference_high} << 32 | bext->time_reference_low;
    }
    SF_CUES_VAR(8) cues{};
    if (sf_command(file, SFC_GET_CUE, &cues, sizeof cues)) {
        found.cues = cues.cue_count;
        for (uint32_t i = 0; i < cues.cue_count; ++i) {
            found.cuePositions.push_back(cues.cue_points[i].sample_offset);
        }
    }
    SF_INSTRUMENT instrument{};
    found.instrument = sf_command(file, SFC_GET_INSTRUMENT, &instrument, sizeof instrument) &&
                       instrument.basenote == 60 && instrument.loops[0].end == 1000;
    SF_CHUNK_INFO wanted{};
    std::memcpy(wanted.id, "iXML", 4);
    wanted.id_size = 4;
    if (SF_CHUNK_ITERATOR* it = sf_get_chunk_iterator(file, &wanted)) {
        SF_CHUNK_INFO chunk{};
        sf_get_chunk_size(it, &chunk);
        std::string data(chunk.datalen, '\0');
        chunk.data = data.data();
        sf_get_chunk_data(it, &chunk);
        // libsndfile pads a chunk to a multiple of four bytes with zeros.
        found.ixml = data.substr(0, kIxml.size()) == kIxml &&
                     data.find_first_not_of('\0', kIxml.size()) == std::string::npos;
    }
    sf_close(file);
    return found;
}

struct CarryCase {
    const char* name;
    const char* extension;
    bool title, bext, cues, instrument, ixml;
    const char* notCarried;  // the warning's list; "" for no warning
};

void PrintTo(const CarryCase& c, std::ostream* os) {
    *os << c.name;
}

class Metadata : public ::testing::TestWithParam<CarryCase> {};

// The table of what each container keeps (libsndfile 1.2): the closing check that whatever
// is not kept is named in the warning.
TEST_P(Metadata, EachContainerKeepsWhatItCanAndNamesTheRest) {
    const CarryCase& c = GetParam();
    TempDir dir;
    writeTaggedWav(dir.path("in.wav"));
    const std::string out = dir.path(std::string("out") + c.extension);
    const auto run = runQuillmere(dir, {"-q", dir.path("in.wav"), out});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Found found = readBack(out);
    EXPECT_EQ(found.title, c.title);
    EXPECT_EQ(found.bext, c.bext);
    EXPECT_EQ(found.cues > 0, c.cues);
    EXPECT_EQ(found.instrument, c.instrument);
    EXPECT_EQ(found.ixml, c.ixml);
    if (std::string(c.notCarried).empty()) {
        EXPECT_EQ(run.err, "");
    } else {
        EXPECT_EQ(run.err, "quillmere: " + dir.path("in.wav") + ": warning: not carried over to " +
                               out + ": " + c.notCarried + "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Renderer, Metadata,
    ::testing::Values(
        CarryCase{"Wav", ".wav", true, true, true, true, true, ""},
        CarryCase{"Rf64", ".rf64", true, true, false, false, true,
                  "2 cue points, the instrument and loop data (smpl)"},
        CarryCase{"Aiff", ".aiff", true, false, false, false, true,
                  "the broadcast extension (bext), 2 cue points, the instrument and loop data "
                  "(smpl)"},
        CarryCase{"Caf", ".caf", true, false, false, false, true,
                  "the broadcast extension (bext), 2 cue points, the instrument and loop data "
                  "(smpl)"},
        CarryCase{"Flac", ".flac", true, false, false, false, false,
                  "the broadcast extension (bext), 2 cue points, the instrument and loop data "
                  "(smpl), the iXML chunk"},
        CarryCase{"Ogg", ".ogg", true, false, false, false, false,
                  "the broadcast extension (bext), 2 cue points, the instrument and loop data "
                  "(smpl), the iXML chunk"},
        CarryCase{"W64", ".w64", false, false, false, false, false,
                  "the title tag, the artist tag, the broadcast extension (bext), 2 cue points, "
                  "the instrument and loop data (smpl), the iXML chunk"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Metadata, CodingHistoryGainsOneLineNamingTheProcessAndItsSettings) {
    TempDir dir;
    writeTaggedWav(dir.path("in.wav"));
    const auto run = runQuillmere(dir, {"-q", dir.path("in.wav"), dir.path("out.wav")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string before = readBack(dir.path("in.wav")).history;
    const std::string history = readBack(dir.path("out.wav")).history;
    // The input's lines first, as they were, then ours (libsndfile adds one of its own).
    ASSERT_EQ(before.rfind(kHistory, 0), 0u) << before;
    EXPECT_EQ(history.rfind(before, 0), 0u) << history;
    const std::string ours =
        "A=PCM,F=44100,W=16,M=stereo,T=quillmere 1.0.0 --filter 0.5 --window 0.5 --threshold "
        "0.5 --surface 0.5 --mix 1 --precision 64\r\n";
    EXPECT_EQ(history.substr(before.size(), ours.size()), ours) << history;
}

TEST(Metadata, CuePointsFollowTheExcerpt) {
    TempDir dir;
    writeTaggedWav(dir.path("in.wav"));
    // An excerpt from frame 1000 on: the cue at 100 lies before it, the one at 2000 moves.
    const auto run = runQuillmere(dir, {"-q", "--start", std::to_string(1000.0 / 44100.0),
                                        dir.path("in.wav"), dir.path("out.wav")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(readBack(dir.path("out.wav")).cuePositions, std::vector<int64_t>{1000});
    EXPECT_NE(run.err.find("1 cue points outside the output"), std::string::npos) << run.err;
}

struct MovedCase {
    const char* name;
    std::vector<std::string> options;
    bool moves;          // whether the surviving cue, at 2000 in the input, moves
    int64_t cueMovesBy;  // by how much, where the test knows it (else 0)
};

void PrintTo(const MovedCase& c, std::ostream* os) {
    *os << c.name;
}

class TimeReference : public ::testing::TestWithParam<MovedCase> {};

// The bext time reference names the time of the file's first sample: an excerpt, or the
// output delay kept, moves it as it moves the cue points.
TEST_P(TimeReference, MovesAsTheCuePoints) {
    TempDir dir;
    writeTaggedWav(dir.path("in.wav"));
    std::vector<std::string> args = {"-q"};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    args.insert(args.end(), {dir.path("in.wav"), dir.path("out.wav")});
    const auto run = runQuillmere(dir, args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Found found = readBack(dir.path("out.wav"));
    ASSERT_FALSE(found.cuePositions.empty());
    const int64_t moved = found.cuePositions.back() - 2000;
    EXPECT_EQ(moved != 0, GetParam().moves) << moved;
    if (GetParam().cueMovesBy != 0) {
        EXPECT_EQ(moved, GetParam().cueMovesBy);
    }
    EXPECT_EQ(static_cast<int64_t>(found.timeReference), int64_t{86400} * 48000 - moved);
}

INSTANTIATE_TEST_SUITE_P(
    Metadata, TimeReference,
    ::testing::Values(MovedCase{"Whole", {}, false, 0},
                      MovedCase{
                          "Excerpt", {"--start", std::to_string(1000.0 / 44100.0)}, true, -1000},
                      MovedCase{"OutputDelayKept", {"--no-align"}, true, 0},
                      MovedCase{"ExcerptWithTheDelayKept",
                                {"--no-align", "--start", std::to_string(1000.0 / 44100.0)},
                                true,
                                0}),
    [](const auto& info) { return std::string(info.param.name); });

constexpr int kFivePointOne[6] = {SF_CHANNEL_MAP_LEFT,      SF_CHANNEL_MAP_RIGHT,
                                  SF_CHANNEL_MAP_CENTER,    SF_CHANNEL_MAP_LFE,
                                  SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT};

enum class Kept { kInTheHeader, kInAComment, kNamed };

struct LayoutCase {
    const char* extension;
    Kept kept;
};

std::vector<std::string> flacBlocks(const std::string& path);

void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.extension;
}

class ChannelLayout : public ::testing::TestWithParam<LayoutCase> {};

// A WAVE_FORMAT_EXTENSIBLE input's channel mask (5.1 here) is kept in every container that
// has one (FLAC's is a comment, as flac(1) writes it), and named where it cannot be. (Not through
// Ogg: libvorbisenc leaks a block when it encodes more than two channels, which LeakSanitizer
// reports; Ogg names it as FLAC does.)
TEST_P(ChannelLayout, IsKeptOrNamed) {
    TempDir dir;
    const Audio audio = testSignal(6, kFrames, 44100, SF_FORMAT_WAVEX | SF_FORMAT_PCM_24);
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 6;
    info.format = audio.format;
    SNDFILE* in = sf_open(dir.path("in.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(in, nullptr);
    ASSERT_TRUE(sf_command(in, SFC_SET_CHANNEL_MAP_INFO, const_cast<int*>(kFivePointOne),
                           sizeof kFivePointOne));
    sf_writef_double(in, audio.samples.data(), kFrames);
    sf_close(in);
    const std::string out = dir.path(std::string("out") + GetParam().extension);
    const auto run = runQuillmere(dir, {"-q", dir.path("in.wav"), out});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const bool named = run.err.find("the channel layout (FL FR FC LFE BL BR)") != std::string::npos;
    EXPECT_EQ(named, GetParam().kept == Kept::kNamed) << run.err;
    SF_INFO outInfo{};
    SNDFILE* file = sf_open(out.c_str(), SFM_READ, &outInfo);
    ASSERT_NE(file, nullptr);
    int layout[6] = {};
    const bool has = sf_command(file, SFC_GET_CHANNEL_MAP_INFO, layout, sizeof layout);
    sf_close(file);
    EXPECT_EQ(has && std::equal(layout, layout + 6, kFivePointOne),
              GetParam().kept == Kept::kInTheHeader);
    if (GetParam().kept == Kept::kInAComment) {
        EXPECT_EQ(flacBlocks(out),
                  std::vector<std::string>{"WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x003F"});
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, ChannelLayout,
                         ::testing::Values(LayoutCase{".wav", Kept::kInTheHeader},
                                           LayoutCase{".rf64", Kept::kInTheHeader},
                                           LayoutCase{".caf", Kept::kInTheHeader},
                                           LayoutCase{".aiff", Kept::kInTheHeader},
                                           LayoutCase{".flac", Kept::kInAComment},
                                           LayoutCase{".w64", Kept::kNamed}),
                         [](const auto& info) { return std::string(info.param.extension + 1); });

// A FLAC file with what libsndfile cannot read: a picture and a comment it has no tag for.
std::vector<unsigned char> flacWithPictureAndComment(const TempDir& dir) {
    writeAudio(dir.path("plain.flac"),
               testSignal(2, kFrames, 44100, SF_FORMAT_FLAC | SF_FORMAT_PCM_16));
    std::vector<unsigned char> bytes = readBytes(dir.path("plain.flac"));
    std::filesystem::remove(dir.path("plain.flac"));
    auto be32 = [](std::string& v, uint32_t x) {
        for (int s = 24; s >= 0; s -= 8) v += static_cast<char>(x >> s);
    };
    auto le32 = [](std::string& v, uint32_t x) {
        for (int s = 0; s < 32; s += 8) v += static_cast<char>(x >> s);
    };
    auto block = [&](int type, const std::string& body) {
        std::string b(1, static_cast<char>(type));
        be32(b, static_cast<uint32_t>(body.size()));
        return b.erase(1, 1) + body;  // a 24-bit length
    };
    std::string picture;
    be32(picture, 3);  // front cover
    const std::string mime = "image/png";
    be32(picture, static_cast<uint32_t>(mime.size()));
    picture += mime;
    for (int i = 0; i < 6; ++i) be32(picture, 0);  // description, sizes, data: empty
    std::string comments;
    const std::string vendor = "test";
    le32(comments, static_cast<uint32_t>(vendor.size()));
    comments += vendor;
    le32(comments, 2);
    for (const std::string c : {"TITLE=Side A", "REPLAYGAIN_TRACK_GAIN=-3.1 dB"}) {
        le32(comments, static_cast<uint32_t>(c.size()));
        comments += c;
    }
    // After STREAMINFO (4 + 38 bytes in), which is no longer the last block.
    const auto at = bytes.begin() + 4 + 4 + 34;
    bytes[4] &= 0x7F;
    const std::string inserted = block(6, picture) + block(4, comments);
    bytes.insert(at, inserted.begin(), inserted.end());
    return bytes;
}

// What the blocks of a FLAC file hold, as libFLAC reads them, sorted: each comment, each
// picture's MIME type, each cue sheet's track count.
std::vector<std::string> flacBlocks(const std::string& path) {
    std::vector<std::string> found;
    FLAC__Metadata_Chain* chain = FLAC__metadata_chain_new();
    if (!FLAC__metadata_chain_read(chain, path.c_str())) {
        FLAC__metadata_chain_delete(chain);
        return {"unreadable"};
    }
    FLAC__Metadata_Iterator* it = FLAC__metadata_iterator_new();
    FLAC__metadata_iterator_init(it, chain);
    do {
        const FLAC__StreamMetadata* block = FLAC__metadata_iterator_get_block(it);
        if (block->type == FLAC__METADATA_TYPE_VORBIS_COMMENT) {
            for (uint32_t i = 0; i < block->data.vorbis_comment.num_comments; ++i) {
                const auto& entry = block->data.vorbis_comment.comments[i];
                found.emplace_back(reinterpret_cast<const char*>(entry.entry), entry.length);
            }
        } else if (block->type == FLAC__METADATA_TYPE_PICTURE) {
            found.push_back(std::string("picture ") + block->data.picture.mime_type);
        } else if (block->type == FLAC__METADATA_TYPE_CUESHEET) {
            found.push_back("cue sheet of " + std::to_string(block->data.cue_sheet.num_tracks));
        }
    } while (FLAC__metadata_iterator_next(it));
    FLAC__metadata_iterator_delete(it);
    FLAC__metadata_chain_delete(chain);
    std::sort(found.begin(), found.end());
    return found;
}

// A FLAC input's comments (every key, in its case), picture and cue sheet, which libsndfile
// cannot carry, go into a FLAC output whole, through libFLAC.
TEST(Metadata, FlacToFlacCarriesEveryBlockWhole) {
    TempDir dir;
    writeBytes(dir.path("in.flac"), flacWithPictureAndComment(dir));
    const std::vector<std::string> blocks = {"REPLAYGAIN_TRACK_GAIN=-3.1 dB", "TITLE=Side A",
                                             "picture image/png"};
    ASSERT_EQ(flacBlocks(dir.path("in.flac")), blocks);
    const auto run = runQuillmere(dir, {"-q", dir.path("in.flac"), dir.path("out.flac")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(flacBlocks(dir.path("out.flac")), blocks);
    EXPECT_EQ(readAudio(dir.path("out.flac")).frames(), kFrames);
}

// The comments (keys as written) go from FLAC to Ogg and back whole; the picture, which Ogg
// Vorbis output does not hold here, is named.
TEST(Metadata, CommentsGoBetweenFlacAndOggWhole) {
    TempDir dir;
    writeBytes(dir.path("in.flac"), flacWithPictureAndComment(dir));
    const auto toOgg = runQuillmere(dir, {"-q", dir.path("in.flac"), dir.path("mid.ogg")});
    ASSERT_EQ(toOgg.exitCode, 0) << toOgg.err;
    EXPECT_EQ(toOgg.err, "quillmere: " + dir.path("in.flac") + ": warning: not carried over to " +
                             dir.path("mid.ogg") + ": 1 picture\n");
    const int fd = ::open(dir.path("mid.ogg").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const auto comments = audio::readOggComments(fd);
    ::close(fd);
    const std::vector<std::string> expected = {"TITLE=Side A", "REPLAYGAIN_TRACK_GAIN=-3.1 dB"};
    EXPECT_EQ(comments, expected);
    EXPECT_EQ(readAudio(dir.path("mid.ogg")).frames(), kFrames);
    const auto back = runQuillmere(dir, {"-q", dir.path("mid.ogg"), dir.path("out.flac")});
    ASSERT_EQ(back.exitCode, 0) << back.err;
    EXPECT_EQ(back.err, "");
    EXPECT_EQ(flacBlocks(dir.path("out.flac")),
              (std::vector<std::string>{"REPLAYGAIN_TRACK_GAIN=-3.1 dB", "TITLE=Side A"}));
}

std::optional<std::vector<std::string>> oggCommentsOf(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << path;
    const auto comments = audio::readOggComments(fd);
    ::close(fd);
    return comments;
}

// An Ogg output keeps the input's encoding where Ogg holds it; Opus stays Opus, and its
// comments are laid out anew as Vorbis's are (its header holds no setup packet after them).
TEST(Metadata, OpusToOggKeepsTheCommentsWhole) {
    TempDir dir;
    const Audio audio = testSignal(2, 48000, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_OGG | SF_FORMAT_OPUS;
    SNDFILE* file = sf_open(dir.path("in.ogg").c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    sf_set_string(file, SF_STR_TITLE, "Side A");
    sf_set_string(file, SF_STR_ARTIST, "Quartet");
    ASSERT_EQ(sf_writef_double(file, audio.samples.data(), audio.frames()), audio.frames());
    sf_close(file);
    const auto comments = oggCommentsOf(dir.path("in.ogg"));
    ASSERT_TRUE(comments.has_value());
    const auto run = runQuillmere(dir, {"-q", dir.path("in.ogg"), dir.path("out.ogg")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(oggCommentsOf(dir.path("out.ogg")), comments);
    SF_INFO out{};
    SNDFILE* rendered = sf_open(dir.path("out.ogg").c_str(), SFM_READ, &out);
    ASSERT_NE(rendered, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(out.format, SF_FORMAT_OGG | SF_FORMAT_OPUS);
    sf_close(rendered);
}

// Into another container, what libsndfile cannot read is named.
TEST(Metadata, WhatLibsndfileCannotReadIsNamed) {
    TempDir dir;
    writeBytes(dir.path("in.flac"), flacWithPictureAndComment(dir));
    const auto run = runQuillmere(dir, {"-q", dir.path("in.flac"), dir.path("out.wav")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "quillmere: " + dir.path("in.flac") + ": warning: not carried over to " +
                           dir.path("out.wav") +
                           ": the comment REPLAYGAIN_TRACK_GAIN, 1 picture\n");
    EXPECT_TRUE(readBack(dir.path("out.wav")).title);
}

// A cue sheet counts samples from the start of the whole input: it stays where they stay,
// and is named where an excerpt would move them.
TEST(Metadata, FlacCueSheetStaysWhereItsPositionsDo) {
    TempDir dir;
    writeAudio(dir.path("in.flac"), testSignal(2, 44100, 44100, SF_FORMAT_FLAC | SF_FORMAT_PCM_16));
    FLAC__Metadata_Chain* chain = FLAC__metadata_chain_new();
    ASSERT_TRUE(FLAC__metadata_chain_read(chain, dir.path("in.flac").c_str()));
    FLAC__Metadata_Iterator* it = FLAC__metadata_iterator_new();
    FLAC__metadata_iterator_init(it, chain);
    FLAC__StreamMetadata* sheet = FLAC__metadata_object_new(FLAC__METADATA_TYPE_CUESHEET);
    for (unsigned track = 0; track < 2; ++track) {
        ASSERT_TRUE(FLAC__metadata_object_cuesheet_insert_blank_track(sheet, track));
        sheet->data.cue_sheet.tracks[track].number = static_cast<FLAC__byte>(track == 0 ? 1 : 170);
        sheet->data.cue_sheet.tracks[track].offset = track == 0 ? 0 : 44100;
    }
    ASSERT_TRUE(FLAC__metadata_iterator_insert_block_after(it, sheet));
    ASSERT_TRUE(FLAC__metadata_chain_write(chain, true, false));
    FLAC__metadata_iterator_delete(it);
    FLAC__metadata_chain_delete(chain);

    const auto whole = runQuillmere(dir, {"-q", dir.path("in.flac"), dir.path("whole.flac")});
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    EXPECT_EQ(whole.err, "");
    EXPECT_EQ(flacBlocks(dir.path("whole.flac")), std::vector<std::string>{"cue sheet of 2"});
    const auto excerpt =
        runQuillmere(dir, {"-q", "--start", "0.5", dir.path("in.flac"), dir.path("excerpt.flac")});
    ASSERT_EQ(excerpt.exitCode, 0) << excerpt.err;
    EXPECT_NE(excerpt.err.find("the cue sheet (its positions would be wrong)"), std::string::npos)
        << excerpt.err;
    EXPECT_EQ(flacBlocks(dir.path("excerpt.flac")), std::vector<std::string>{});
}

// The same input and settings give the same bytes on every run, in every container: no
// timestamp (the PEAK chunk of float files) and no random Ogg serial number.
class SameBytes : public ::testing::TestWithParam<const char*> {};

TEST_P(SameBytes, OnEveryRun) {
    TempDir dir;
    writeTaggedWav(dir.path("in.wav"));
    const std::string ext = GetParam();
    std::vector<std::vector<unsigned char>> outputs;
    for (const char* name : {"a", "b"}) {
        const std::string out = dir.path(name + ext);
        const auto run = runQuillmere(
            dir, {"-q", "--subtype", ext == ".ogg" ? "vorbis" : "float", dir.path("in.wav"), out});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        outputs.push_back(readBytes(out));
    }
    EXPECT_TRUE(outputs[0] == outputs[1]);
    // Runs within one second would agree anyway: the PEAK chunk's time field must be 0.
    const std::string text(outputs[0].begin(), outputs[0].end());
    if (const auto peak = text.find("PEAK"); peak != std::string::npos) {
        EXPECT_EQ(text.substr(peak + 12, 4), std::string(4, '\0'));
    }
    // And an Ogg stream's serial number (bytes 14 ... 17 of its first page) is fixed.
    if (ext == ".ogg") {
        EXPECT_EQ(text.substr(14, 4), "rmlq");
    }
}

INSTANTIATE_TEST_SUITE_P(Renderer, SameBytes,
                         ::testing::Values(".wav", ".rf64", ".aiff", ".caf", ".w64", ".ogg"),
                         [](const auto& info) { return std::string(info.param + 1); });

}  // namespace
}  // namespace quillmere::testing
