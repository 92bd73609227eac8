// Inputs built to break the renderer: more or larger chunks than libsndfile can write, a
// bext, cue list, smpl or INFO list larger than it reads, chunks with invalid ids, and
// headers that lie about the audio. Each either renders with a warning that names what was
// not carried, or fails with one message; the output, when there is one, reads back.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/cli/test_support.hpp"

namespace quillmere::testing {
namespace {

using Bytes = std::vector<unsigned char>;
constexpr int64_t kFrames = 3000;

void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

Bytes chunk(const std::string& id, const Bytes& data) {
    Bytes b(id.begin(), id.end());
    put32(b, static_cast<uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    if (data.size() % 2) b.push_back(0);
    return b;
}

// A 16-bit stereo WAV of kFrames frames of the test signal, with `extra` chunks between
// fmt and data; `dataSize` overrides the data chunk's size field.
Bytes wavWith(const std::vector<Bytes>& extra, std::optional<uint32_t> dataSize = {},
              const std::string& form = "RIFF") {
    TempDir dir;
    writeAudio(dir.path("plain.wav"),
               testSignal(2, kFrames, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    const Bytes plain = readBytes(dir.path("plain.wav"));  // RIFF, fmt (16 bytes), data
    Bytes body(plain.begin() + 12, plain.begin() + 36);    // the fmt chunk
    for (const auto& c : extra) body.insert(body.end(), c.begin(), c.end());
    const Bytes samples(plain.begin() + 44, plain.end());
    Bytes data(samples.begin(), samples.end());
    Bytes dataChunk = chunk("data", data);
    if (dataSize) {
        for (int i = 0; i < 4; ++i)
            dataChunk[4 + i] = static_cast<unsigned char>(*dataSize >> (8 * i));
    }
    body.insert(body.end(), dataChunk.begin(), dataChunk.end());
    Bytes file(form.begin(), form.end());
    put32(file, static_cast<uint32_t>(body.size() + 4));
    file.insert(file.end(), {'W', 'A', 'V', 'E'});
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// The test signal in `format`, cut to `keep` bytes (0: whole).
Bytes encoded(int format, int64_t frames, std::size_t keep = 0) {
    TempDir dir;
    writeAudio(dir.path("a"),
               frames > 0 ? testSignal(2, frames, 44100, format) : Audio{2, 44100, format, {}});
    Bytes bytes = readBytes(dir.path("a"));
    if (keep > 0) bytes.resize(keep);
    return bytes;
}

// An RF64 whose ds64 gives a data size of 400 bytes: libsndfile then lists the rest of the
// audio as chunks, which carried over would make an output nothing can read.
Bytes rf64WithBogusDataSize() {
    Bytes bytes = encoded(SF_FORMAT_RF64 | SF_FORMAT_PCM_16, kFrames);
    const Bytes size = {0x90, 0x01, 0, 0, 0, 0, 0, 0};  // ds64: RIFF size, then data size
    std::copy(size.begin(), size.end(), bytes.begin() + 28);
    return bytes;
}

void putBig32(Bytes& b, uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

Bytes bigChunk(const std::string& id, const Bytes& data) {
    Bytes b(id.begin(), id.end());
    putBig32(b, static_cast<uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    if (data.size() % 2) b.push_back(0);
    return b;
}

// A 16-bit stereo AIFF of 64 frames of silence at 44100 Hz with `count` small APPL-like
// chunks of its own ids between COMM and SSND.
Bytes aiffWithChunks(int count) {
    Bytes comm = {0, 2};
    putBig32(comm, 64);
    comm.insert(comm.end(), {0, 16, 0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0});
    Bytes body = {'A', 'I', 'F', 'F'};
    const Bytes c = bigChunk("COMM", comm);
    body.insert(body.end(), c.begin(), c.end());
    for (int i = 0; i < count; ++i) {
        char id[5];
        std::snprintf(id, sizeof id, "x%03d", i);
        const Bytes extra = bigChunk(id, Bytes(10, 'a'));
        body.insert(body.end(), extra.begin(), extra.end());
    }
    Bytes sound(8 + 64 * 4, 0);
    const Bytes ssnd = bigChunk("SSND", sound);
    body.insert(body.end(), ssnd.begin(), ssnd.end());
    Bytes file = {'F', 'O', 'R', 'M'};
    putBig32(file, static_cast<uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

Bytes filled(std::size_t size, unsigned char value) {
    return Bytes(size, value);
}

std::vector<Bytes> manyChunks(int count, std::size_t size) {
    std::vector<Bytes> chunks;
    for (int i = 0; i < count; ++i) {
        char id[5];
        std::snprintf(id, sizeof id, "x%03d", i);
        chunks.push_back(chunk(id, filled(size, 'a')));
    }
    return chunks;
}

Bytes bext(std::size_t historyBytes) {
    Bytes b = filled(602, 0);
    std::memcpy(b.data(), "Transfer of reel 7", 18);
    const Bytes history = filled(historyBytes, 'h');
    b.insert(b.end(), history.begin(), history.end());
    return chunk("bext", b);
}

Bytes cues(uint32_t count) {
    Bytes b;
    put32(b, count);
    for (uint32_t i = 0; i < count; ++i) {
        put32(b, i + 1);
        put32(b, i);
        b.insert(b.end(), {'d', 'a', 't', 'a'});
        put32(b, 0);
        put32(b, 0);
        put32(b, i);
    }
    return chunk("cue ", b);
}

Bytes smpl(uint32_t loops) {
    Bytes b;
    for (int i = 0; i < 3; ++i) put32(b, 0);
    put32(b, 60);  // unity note
    for (int i = 0; i < 3; ++i) put32(b, 0);
    put32(b, loops);
    put32(b, 0);
    for (uint32_t i = 0; i < loops; ++i) {
        put32(b, i);
        put32(b, 0);
        put32(b, 10 * i);
        put32(b, 10 * i + 5);
        put32(b, 0);
        put32(b, 0);
    }
    return chunk("smpl", b);
}

Bytes infoList(std::size_t commentBytes) {
    Bytes b = {'I', 'N', 'F', 'O'};
    const Bytes title = chunk("INAM", {'S', 'i', 'd', 'e', ' ', 'A', 0});
    b.insert(b.end(), title.begin(), title.end());
    Bytes comment = filled(commentBytes, 'c');
    comment.push_back(0);
    const Bytes c = chunk("ICMT", comment);
    b.insert(b.end(), c.begin(), c.end());
    return chunk("LIST", b);
}

// A LIST INFO whose one part claims 2^32 - 8 bytes: libsndfile's reader walks such a list
// for ever, stalling a batch on one small file.
Bytes endlessList() {
    Bytes b = {'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M'};
    put32(b, 0xFFFFFFF8u);
    b.insert(b.end(), {'S', 'i', 'd', 'e', ' ', 'A', 0, 0});
    return chunk("LIST", b);
}

// A transfer cut short inside the LIST INFO after its audio: all its audio is there, and
// libsndfile reads it.
Bytes cutInsideTrailingList() {
    Bytes file = wavWith({});
    Bytes comment = filled(40, 'c');
    comment.push_back(0);
    Bytes info = {'I', 'N', 'F', 'O'};
    const Bytes c = chunk("ICMT", comment);
    info.insert(info.end(), c.begin(), c.end());
    const Bytes list = chunk("LIST", info);
    file.insert(file.end(), list.begin(), list.end());
    const uint32_t riff = static_cast<uint32_t>(file.size() - 8);
    for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<unsigned char>(riff >> (8 * i));
    file.erase(file.end() - 20, file.end());  // cut inside the LIST
    return file;
}

struct HostileCase {
    const char* name;
    std::function<Bytes()> input;
    std::string extension;
    int exitCode;
    std::string message;  // inside stderr, after "quillmere: IN: "
    bool output;          // an output that reads back is left
};

void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.name;
}

class HostileInput : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileInput, NamesWhatItDropsAndNeverWritesWhatCannotBeRead) {
    const HostileCase& c = GetParam();
    TempDir dir;
    const std::string in = dir.path("in.wav"), out = dir.path("out" + c.extension);
    writeBytes(in, c.input());
    const auto run = runQuillmere(dir, {"-q", in, out});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    std::string message = c.message;
    if (const auto at = message.find("{OUT}"); at != std::string::npos) message.replace(at, 5, out);
    EXPECT_NE(run.err.find("quillmere: " + in + ": " + message), std::string::npos) << run.err;
    if (c.output) {
        SF_INFO info{};
        SNDFILE* file = sf_open(out.c_str(), SFM_READ, &info);
        EXPECT_NE(file, nullptr) << "the output does not read back: " << sf_strerror(nullptr);
        if (file) sf_close(file);
    } else {
        EXPECT_EQ(dir.list(), std::vector<std::string>{"in.wav"});
    }
}

const std::string kDropped = "warning: not carried over to ";

INSTANTIATE_TEST_SUITE_P(
    Renderer, HostileInput,
    ::testing::Values(
        HostileCase{"FortyChunks", [] { return wavWith(manyChunks(40, 10)); }, ".wav", 0,
                    kDropped + "{OUT}: the x031 chunk of 10 bytes (more than libsndfile can "
                               "write), the x032 chunk",
                    true},
        // libsndfile's chunk table overflows at 32 (heap corruption), at 40 it aborts.
        HostileCase{"FortyChunksInAnAiff", [] { return aiffWithChunks(40); }, ".aiff", 0,
                    kDropped + "{OUT}: the x031 chunk of 10 bytes (more than libsndfile can "
                               "write), the x032 chunk",
                    true},
        HostileCase{"ChunkOf60Kilobytes",
                    [] { return wavWith({chunk("iXML", filled(60000, 'x'))}); }, ".wav", 0,
                    kDropped + "{OUT}: the iXML chunk of 60000 bytes (more than libsndfile can "
                               "write)",
                    true},
        HostileCase{"ChunkWithAControlCharacterInItsId",
                    [] { return wavWith({chunk("i\x01ML", filled(10, 'x'))}); }, ".wav", 1,
                    "not a readable audio file", false},
        HostileCase{"CodingHistoryOf12Kilobytes", [] { return wavWith({bext(12000)}); }, ".wav", 0,
                    kDropped + "{OUT}: the broadcast extension (bext) of 12602 bytes, which "
                               "libsndfile cannot read",
                    true},
        HostileCase{"ThreeThousandCuePoints", [] { return wavWith({cues(3000)}); }, ".wav", 0,
                    kDropped + "{OUT}: 3000 cue points libsndfile cannot read", true},
        HostileCase{"TwentyTwoHundredCuePoints", [] { return wavWith({cues(2200)}); }, ".wav", 0,
                    kDropped + "{OUT}: 200 cue points past the first 2000", true},
        HostileCase{"FortyLoops", [] { return wavWith({smpl(40)}); }, ".wav", 0,
                    kDropped + "{OUT}: 24 loops of the instrument data (smpl) past the first 16",
                    true},
        HostileCase{"InfoTextOf3000Bytes", [] { return wavWith({infoList(3000)}); }, ".wav", 0,
                    kDropped + "{OUT}: text tags (LIST INFO) of 3030 bytes that libsndfile "
                               "reads only in part",
                    true},
        HostileCase{"ListWhosePartReachesPastItsEnd", [] { return wavWith({endlessList()}); },
                    ".wav", 1,
                    "not a readable audio file (its LIST chunk at byte 36 holds a part of "
                    "4294967288 bytes that reaches past the list's end)",
                    false},
        HostileCase{"ListOfAnUnknownKindWhosePartSizeIsMinusEight",
                    [] {
                        Bytes list = {'s', 'f', 'e', 'r', 0xF8, 0xFF, 0xFF, 0xFF};
                        list.resize(24, 0);
                        return wavWith({chunk("LIST", list)});
                    },
                    ".wav", 1,
                    "not a readable audio file (its LIST chunk at byte 36 holds a part whose "
                    "size reads as negative)",
                    false},
        HostileCase{"ListOfAnUnknownKindAfterTheDataWhoseSecondPartSizeIsMinusEight",
                    [] {
                        // After three bytes of audio, a list of kind "sft " claiming 1.5 MB
                        // of a 113-byte file: a 16-byte part, then "daer" of size -8.
                        Bytes b = {'R',  'I', 'F',  'F',  0x96, 0x03, 0,    0,   'W',  'A',
                                   'V',  'E', 'f',  'm',  't',  ' ',  0x10, 0,   0,    0,
                                   0x01, 0,   0x02, 0,    0x44, 0xac, 0,    0,   0x10, 0xb1,
                                   0x02, 0,   0x04, 0,    0x10, 0,    'd',  'a', 't',  'a',
                                   0x03, 0,   0,    0,    'T',  'r',  'a',  'n', 'L',  'I',
                                   'S',  'T', 0x8b, 0x01, 0x18, 0,    's',  'f', 't',  ' ',
                                   0x10, 0,   0,    0,    0x01, 0,    0x02, 0,   0x44, 0xac,
                                   0,    0,   0x10, 0xb1, 0x02, 0,    0x04, 0,   0x10, 0,
                                   'd',  'a', 'e',  'r',  0xf8, 0xff, 0xff, 0xff};
                        b.resize(113, 0);
                        return b;
                    },
                    ".wav", 1,
                    "not a readable audio file (its LIST chunk at byte 48 holds a part whose "
                    "size reads as negative)",
                    false},
        HostileCase{"ListLargerThanTheFileBeforeAnyData",
                    [] {
                        // The list claims 544 MB; its one part 402 MB of a 71-byte file.
                        Bytes b = {'R', 'I', 'F', 'F', 0x96, 0x03, 0,   0,   'W', 'A',  'V',
                                   'E', 'L', 'I', 'S', 'T',  'c',  'u', 'e', ' ', 0x10, 0x03,
                                   'i', 0,   0,   0,   0,    0,    0,   0,   0,   0x18};
                        b.resize(71, 0xFF);
                        return b;
                    },
                    ".wav", 1,
                    "not a readable audio file (its LIST chunk at byte 12 reaches past the end "
                    "of the file, before any data chunk)",
                    false},
        HostileCase{"CutInsideATrailingListStillRenders", cutInsideTrailingList, ".wav", 0,
                    kDropped + "{OUT}: ", true},
        HostileCase{"Rf64WithoutItsDs64",
                    [] {
                        Bytes bytes = encoded(SF_FORMAT_RF64 | SF_FORMAT_PCM_16, kFrames);
                        std::copy_n("JUNK", 4, bytes.begin() + 12);
                        return bytes;
                    },
                    ".wav", 1,
                    "not a readable audio file (an RF64 file whose first chunk is not its "
                    "ds64)",
                    false},
        HostileCase{"Rf64WithBogusDs64Sizes", rf64WithBogusDataSize, ".wav", 0,
                    kDropped + "{OUT}: 2 chunks with an invalid id or size", true},
        HostileCase{"Rf64CutShort",
                    [] { return encoded(SF_FORMAT_RF64 | SF_FORMAT_PCM_16, kFrames, 5000); },
                    ".wav", 1, "warning: the input ended after", true},
        HostileCase{"W64CutShort",
                    [] { return encoded(SF_FORMAT_W64 | SF_FORMAT_PCM_16, kFrames, 5000); }, ".wav",
                    1, "warning: the input ended after", true},
        HostileCase{"WavWhoseDataSizeIsZeroButHoldsSamples", [] { return wavWith({}, 0); }, ".wav",
                    1, "its header announces no audio, but 12000 bytes follow its data chunk",
                    false},
        HostileCase{"NoFramesToFlac", [] { return encoded(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0); },
                    ".flac", 1, "FLAC cannot hold an output of no frames", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A long recording's audio is a data chunk of over 64 MiB, the largest chunk read for
// carrying over: it is the audio, never a chunk dropped with a warning. The file is sparse
// (its samples read as silence) and only a moment of it is rendered.
TEST(LongRecording, ItsAudioIsNoChunkToWarnOf) {
    TempDir dir;
    const std::string in = dir.path("long.wav"), out = dir.path("out.wav");
    Bytes header = wavWith({});
    header.resize(44);  // RIFF, fmt and the data chunk's header, then sizes of 70 MiB
    const uint32_t data = 70u << 20;
    for (int i = 0; i < 4; ++i) {
        header[4 + i] = static_cast<unsigned char>((data + 36) >> (8 * i));
        header[40 + i] = static_cast<unsigned char>(data >> (8 * i));
    }
    writeBytes(in, header);
    ASSERT_EQ(::truncate(in.c_str(), static_cast<off_t>(44 + data)), 0);
    const auto run = runQuillmere(dir, {"-q", "--duration", "0.05", in, out});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace quillmere::testing
