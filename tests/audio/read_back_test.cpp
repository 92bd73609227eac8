// The read-back that every finished file passes before it is put in place: a file libsndfile
// wrote but cannot read again, or one that reads back other than written, is refused.
#include "audio/read_back.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio/file_error.hpp"
#include "tests/support/temp_dir.hpp"

namespace quillmere::testing {
namespace {

constexpr int kFormat = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

// A stereo WAV of 100 frames, with one extra chunk of `chunkBytes` (0: none), open for reading.
int writtenFile(const TempDir& dir, unsigned chunkBytes) {
    const std::string path = dir.path("out.wav");
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = kFormat;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr);
    std::vector<unsigned char> data(chunkBytes, 'x');
    if (chunkBytes > 0) {
        SF_CHUNK_INFO chunk{};
        std::memcpy(chunk.id, "iXML", 4);
        chunk.id_size = 4;
        chunk.datalen = chunkBytes;
        chunk.data = data.data();
        sf_set_chunk(file, &chunk);
    }
    const std::vector<short> silence(200, 0);
    sf_writef_short(file, silence.data(), 100);
    sf_close(file);
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

const audio::WrittenAudio kWritten{{SF_FORMAT_WAV, SF_FORMAT_PCM_16}, 2, 44100, 100};

TEST(ReadBack, AFileAsWrittenPasses) {
    TempDir dir;
    const int fd = writtenFile(dir, 100);
    EXPECT_NO_THROW(audio::checkReadsBack(fd, kWritten));
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0) << "the descriptor's offset moved";
    ::close(fd);
}

// libsndfile writes a 60 KB chunk into a header its own reader then refuses.
TEST(ReadBack, AFileLibsndfileCannotReadIsRefused) {
    TempDir dir;
    const int fd = writtenFile(dir, 60000);
    EXPECT_THROW(audio::checkReadsBack(fd, kWritten), audio::FileError);
    ::close(fd);
}

TEST(ReadBack, OtherLengthChannelsOrRateAreRefused) {
    TempDir dir;
    const int fd = writtenFile(dir, 0);
    audio::WrittenAudio shorter = kWritten, mono = kWritten, faster = kWritten;
    shorter.frames = 99;
    mono.channels = 1;
    faster.sampleRate = 48000;
    for (const auto& other : {shorter, mono, faster}) {
        try {
            audio::checkReadsBack(fd, other);
            ADD_FAILURE() << "accepted " << other.channels << " channels, " << other.sampleRate
                          << " Hz, " << other.frames << " frames";
        } catch (const audio::FileError& e) {
            EXPECT_NE(std::string(e.what()).find("does not read back as written"),
                      std::string::npos)
                << e.what();
        }
    }
    ::close(fd);
}

}  // namespace
}  // namespace quillmere::testing
