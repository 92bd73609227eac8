// The read-back holds a finished file to the length written, in both directions: a file that
// reads back with fewer frames than were written (a write that went missing) is refused as
// surely as one with more.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "audio/file_error.hpp"
#include "audio/read_back.hpp"
#include "tests/cli/test_support.hpp"
#include "tests/support/temp_dir.hpp"

namespace quillmere::testing {
namespace {

constexpr int64_t kFileFrames = 100;

class ReadBackLength : public ::testing::TestWithParam<int64_t> {};

TEST_P(ReadBackLength, OtherThanWrittenIsRefused) {
    TempDir dir;
    const std::string path = dir.path("out.wav");
    writeAudio(path, Audio{2, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                           std::vector<double>(2 * kFileFrames, 0.0)});
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const audio::WrittenAudio written{{SF_FORMAT_WAV, SF_FORMAT_PCM_16}, 2, 44100, GetParam()};
    try {
        audio::checkReadsBack(fd, written);
        ADD_FAILURE() << "a file of " << kFileFrames << " frames passed for " << GetParam();
    } catch (const audio::FileError& e) {
        EXPECT_NE(std::string(e.what()).find("it reads back as frames 100 where " +
                                             std::to_string(GetParam()) + " were written"),
                  std::string::npos)
            << e.what();
    }
    ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(FewerOrMore, ReadBackLength, ::testing::Values(99, 101, 1000, 1));

}  // namespace
}  // namespace quillmere::testing
