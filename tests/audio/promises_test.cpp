// What the audio layer promises about a recording's metadata, checked through the quillmere
// binary: cue points and loops move with an excerpt and with --no-align, and those that fall
// outside the written span (also one at its very end) are dropped and named, the instrument
// data around a dropped loop kept; a bext without a time reference gets none; a LIST adtl
// chunk, whose labels count frames, is carried only where the frames stay where they were; a
// chunk is carried whole, whatever its length.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/cli/test_support.hpp"

namespace quillmere::testing {
namespace {

constexpr int kRate = 44100;
constexpr int64_t kFrames = 3000;
// The last is at the input's length, one past its last frame.
const std::vector<int64_t> kCues = {100, 2000, 2999, 3000};
constexpr uint32_t kLoopStart = 1500, kLoopEnd = 2500;
const std::string kLabels = std::string("adtl") + "labl" + std::string("\x08\0\0\0", 4) +
                            std::string("\x01\0\0\0", 4) + std::string("A1\0\0", 4);
using Broadcast = SF_BROADCAST_INFO_VAR(512);

// `frames` at the test's rate as --start and --duration take it (six decimals round back).
std::string at(int64_t frames) {
    return std::to_string(static_cast<double>(frames) / kRate);
}

// A stereo WAV with the cue points above, one loop, a bext whose time reference is
// `timeReference` and a LIST adtl chunk.
void writeMarkedWav(const std::string& path, uint32_t timeReference = 0) {
    const Audio audio = testSignal(2, kFrames, kRate, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = audio.format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    SF_CUES_VAR(4) cues{};
    cues.cue_count = static_cast<uint32_t>(kCues.size());
    for (std::size_t i = 0; i < kCues.size(); ++i) {
        cues.cue_points[i].indx = static_cast<int32_t>(i + 1);
        cues.cue_points[i].position = cues.cue_points[i].sample_offset =
            static_cast<uint32_t>(kCues[i]);
        cues.cue_points[i].fcc_chunk = 0x61746164;  // 'data'
    }
    ASSERT_TRUE(sf_command(file, SFC_SET_CUE, &cues, sizeof cues));
    SF_INSTRUMENT instrument{};
    instrument.basenote = 60;
    instrument.key_hi = instrument.velocity_hi = 127;
    instrument.loop_count = 1;
    instrument.loops[0] = {SF_LOOP_FORWARD, kLoopStart, kLoopEnd, 0};
    ASSERT_TRUE(sf_command(file, SFC_SET_INSTRUMENT, &instrument, sizeof instrument));
    auto bext = std::make_unique<Broadcast>();
    std::strcpy(bext->description, "Transfer of reel 9");
    bext->version = 1;
    bext->time_reference_low = timeReference;
    ASSERT_TRUE(sf_command(file, SFC_SET_BROADCAST_INFO, bext.get(), sizeof(Broadcast)));
    SF_CHUNK_INFO chunk{};
    std::memcpy(chunk.id, "LIST", 4);
    chunk.id_size = 4;
    chunk.data = const_cast<char*>(kLabels.data());
    chunk.datalen = static_cast<unsigned>(kLabels.size());
    ASSERT_EQ(sf_set_chunk(file, &chunk), SF_ERR_NO_ERROR);
    ASSERT_EQ(sf_writef_double(file, audio.samples.data(), kFrames), kFrames);
    sf_close(file);
}

struct Marks {
    int baseNote = -1;  // the smpl chunk's MIDI unity note, when there is one
    std::vector<int64_t> cues;
    std::vector<int64_t> loop;  // start and end, when there is instrument data
    int64_t timeReference = -1;
    bool labels = false;
};

Marks readMarks(const std::string& path) {
    Marks marks;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return marks;
    SF_CUES_VAR(8) cues{};
    if (sf_command(file, SFC_GET_CUE, &cues, sizeof cues)) {
        for (uint32_t i = 0; i < cues.cue_count; ++i) {
            marks.cues.push_back(cues.cue_points[i].sample_offset);
        }
    }
    SF_INSTRUMENT instrument{};
    if (sf_command(file, SFC_GET_INSTRUMENT, &instrument, sizeof instrument) &&
        instrument.loop_count > 0) {
        marks.loop = {instrument.loops[0].start, instrument.loops[0].end};
    }
    auto bext = std::make_unique<Broadcast>();
    if (sf_command(file, SFC_GET_BROADCAST_INFO, bext.get(), sizeof(Broadcast))) {
        marks.timeReference =
            int64_t{bext->time_reference_high} << 32 | int64_t{bext->time_reference_low};
    }
    sf_close(file);
    const std::vector<unsigned char> bytes = readBytes(path);
    // From the bytes: libsndfile reads no instrument data from an smpl chunk without loops.
    const std::string smpl = "smpl";
    const auto chunk = std::search(bytes.begin(), bytes.end(), smpl.begin(), smpl.end());
    if (bytes.end() - chunk >= 24) marks.baseNote = chunk[20];
    marks.labels =
        std::search(bytes.begin(), bytes.end(), kLabels.begin(), kLabels.end()) != bytes.end();
    return marks;
}

struct SpanCase {
    const char* name;
    std::vector<std::string> options;
    std::vector<int64_t> cues;  // where the cue points are in the output
    std::vector<int64_t> loop;
    const char* outside;  // the warning's count of cue points dropped
};

void PrintTo(const SpanCase& c, std::ostream* os) {
    *os << c.name;
}

class MarksFollowTheSpan : public ::testing::TestWithParam<SpanCase> {};

// Every cue point and loop lands on the output frame that holds its input frame; a cue point
// on no output frame (before the span, past it, or at its end) is dropped and counted.
TEST_P(MarksFollowTheSpan, CuePointsAndLoopsMoveAndTheRestIsNamed) {
    const SpanCase& c = GetParam();
    TempDir dir;
    writeMarkedWav(dir.path("in.wav"));
    std::vector<std::string> args = {"-q"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {dir.path("in.wav"), dir.path("out.wav")});
    const RunResult run = runQuillmere(dir, args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Marks marks = readMarks(dir.path("out.wav"));
    EXPECT_EQ(marks.cues, c.cues);
    EXPECT_EQ(marks.loop, c.loop);
    EXPECT_NE(run.err.find(std::string(c.outside) + " cue points outside the output"),
              std::string::npos)
        << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, MarksFollowTheSpan,
    ::testing::Values(SpanCase{"Whole", {}, {100, 2000, 2999}, {kLoopStart, kLoopEnd}, "1"},
                      SpanCase{
                          "FromFrame1000", {"--start", at(1000)}, {1000, 1999}, {500, 1500}, "2"},
                      SpanCase{"Frames1000To2500",
                               {"--start", at(1000), "--duration", at(1500)},
                               {1000},
                               {500, 1500},
                               "3"},
                      // The effect's delay kept: 49 frames at 44.1 kHz with the default Window.
                      SpanCase{"OutputDelayKept", {"--no-align"}, {149, 2049}, {1549, 2549}, "2"}),
    [](const auto& info) { return std::string(info.param.name); });

// A loop that would start before the excerpt is dropped and named; the instrument data
// around it (the note, its ranges) is kept.
TEST(InstrumentData, IsKeptWhenItsLoopFallsBeforeTheExcerpt) {
    TempDir dir;
    writeMarkedWav(dir.path("in.wav"));
    const RunResult run =
        runQuillmere(dir, {"-q", "--start", at(1600), dir.path("in.wav"), dir.path("out.wav")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Marks marks = readMarks(dir.path("out.wav"));
    EXPECT_EQ(marks.baseNote, 60);
    EXPECT_TRUE(marks.loop.empty());
    EXPECT_EQ(marks.cues, (std::vector<int64_t>{400, 1399}));
    EXPECT_NE(run.err.find("1 loops of the instrument data (smpl) outside the output"),
              std::string::npos)
        << run.err;
}

// A time reference of 0 is a bext without one: an excerpt gives it none either.
TEST(BroadcastExtension, WithoutATimeReferenceGetsNoneInAnExcerpt) {
    TempDir dir;
    writeMarkedWav(dir.path("in.wav"), 0);
    const RunResult run =
        runQuillmere(dir, {"-q", "--start", at(1000), dir.path("in.wav"), dir.path("out.wav")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(readMarks(dir.path("out.wav")).timeReference, 0);
    // And one that is set moves (the output starts 1000 frames later).
    writeMarkedWav(dir.path("set.wav"), 48000);
    const RunResult set = runQuillmere(
        dir, {"-q", "--start", at(1000), dir.path("set.wav"), dir.path("set-out.wav")});
    ASSERT_EQ(set.exitCode, 0) << set.err;
    EXPECT_EQ(readMarks(dir.path("set-out.wav")).timeReference, 49000);
}

struct LabelsCase {
    const char* name;
    std::vector<std::string> options;
    bool carried;
};

void PrintTo(const LabelsCase& c, std::ostream* os) {
    *os << c.name;
}

class CueLabels : public ::testing::TestWithParam<LabelsCase> {};

// The LIST adtl chunk labels cue points by number and may give lengths in frames: it goes
// with the whole file and is named where an excerpt or the kept delay moves the frames.
TEST_P(CueLabels, AreCarriedOnlyWherePositionsStay) {
    const LabelsCase& c = GetParam();
    TempDir dir;
    writeMarkedWav(dir.path("in.wav"));
    ASSERT_TRUE(readMarks(dir.path("in.wav")).labels) << "the fixture holds the labels";
    std::vector<std::string> args = {"-q"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {dir.path("in.wav"), dir.path("out.wav")});
    const RunResult run = runQuillmere(dir, args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(readMarks(dir.path("out.wav")).labels, c.carried);
    EXPECT_EQ(run.err.find("the LIST chunk (its positions would be wrong)") != std::string::npos,
              !c.carried)
        << run.err;
}

INSTANTIATE_TEST_SUITE_P(Table, CueLabels,
                         ::testing::Values(LabelsCase{"Whole", {}, true},
                                           LabelsCase{"Excerpt", {"--start", at(1000)}, false},
                                           LabelsCase{"OutputDelayKept", {"--no-align"}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// An iXML chunk of `length` bytes (libsndfile pads chunks to four bytes, so every remainder).
std::string ixmlOfLength(std::size_t length) {
    const std::string head = "<BWFXML><NOTE>", foot = "</NOTE></BWFXML>";
    return head + std::string(length - head.size() - foot.size(), 'x') + foot;
}

// The data of the first chunk `id` of a file, without libsndfile's zero padding; "" if none.
std::string chunkOf(const std::string& path, const char* id) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return "";
    std::string data;
    SF_CHUNK_INFO wanted{};
    std::memcpy(wanted.id, id, 4);
    wanted.id_size = 4;
    if (SF_CHUNK_ITERATOR* it = sf_get_chunk_iterator(file, &wanted)) {
        SF_CHUNK_INFO chunk{};
        sf_get_chunk_size(it, &chunk);
        data.assign(chunk.datalen, '\0');
        chunk.data = data.data();
        sf_get_chunk_data(it, &chunk);
    }
    sf_close(file);
    while (!data.empty() && data.back() == '\0') data.pop_back();
    return data;
}

class ChunkLength : public ::testing::TestWithParam<std::size_t> {};

// A chunk copied over holds every byte it held, into a WAV and across into an AIFF.
TEST_P(ChunkLength, IsCarriedWhole) {
    TempDir dir;
    const std::string ixml = ixmlOfLength(GetParam());
    ASSERT_EQ(ixml.size(), GetParam());
    const Audio audio = testSignal(2, 500, kRate, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = audio.format;
    SNDFILE* file = sf_open(dir.path("in.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    SF_CHUNK_INFO chunk{};
    std::memcpy(chunk.id, "iXML", 4);
    chunk.id_size = 4;
    chunk.data = const_cast<char*>(ixml.data());
    chunk.datalen = static_cast<unsigned>(ixml.size());
    ASSERT_EQ(sf_set_chunk(file, &chunk), SF_ERR_NO_ERROR);
    sf_writef_double(file, audio.samples.data(), audio.frames());
    sf_close(file);
    ASSERT_EQ(chunkOf(dir.path("in.wav"), "iXML"), ixml) << "the fixture holds the chunk";
    for (const char* out : {"out.wav", "out.aiff"}) {
        const RunResult run = runQuillmere(dir, {"-q", dir.path("in.wav"), dir.path(out)});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(chunkOf(dir.path(out), "iXML"), ixml) << out;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryRemainder, ChunkLength, ::testing::Values(41, 42, 43, 44));

}  // namespace
}  // namespace quillmere::testing
