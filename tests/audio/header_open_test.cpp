// libsndfile's open under a time limit: what the caller gets when the open finishes, fails
// or never returns, and what becomes of an open that finishes after it was given up.
#include "audio/header_open.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace quillmere::audio {
namespace {

using namespace std::chrono_literals;

// A second of stereo silence as a 16-bit WAV.
void writeWav(const std::string& path) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    const std::vector<short> silence(2 * 44100, 0);
    sf_writef_short(file, silence.data(), 44100);
    sf_close(file);
}

int openRead(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

TEST(HeaderOpen, AFileThatOpensIsOpen) {
    quillmere::testing::TempDir dir;
    writeWav(dir.path("in.wav"));
    const HeaderOpen opened = openWithinTimeLimit(openRead(dir.path("in.wav")), 200ms);
    ASSERT_NE(opened.file, nullptr) << opened.error;
    EXPECT_FALSE(opened.timedOut);
    EXPECT_EQ(opened.info.channels, 2);
    EXPECT_EQ(opened.info.frames, 44100);
    sf_close(opened.file);
}

TEST(HeaderOpen, AFileThatIsNoAudioSaysWhy) {
    quillmere::testing::TempDir dir;
    {
        const int fd = ::open(dir.path("in.wav").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_EQ(::write(fd, "not audio at all", 16), 16);
        ::close(fd);
    }
    const HeaderOpen opened = openWithinTimeLimit(openRead(dir.path("in.wav")), 200ms);
    EXPECT_EQ(opened.file, nullptr);
    EXPECT_FALSE(opened.timedOut);
    EXPECT_FALSE(opened.error.empty());
}

TEST(HeaderOpen, AnOpenThatNeverReturnsFailsTheFile) {
    const HeaderOpen opened = openWithinTimeLimit(-1, 200ms, [](int, SF_INFO&) -> SNDFILE* {
        for (;;) std::this_thread::sleep_for(1h);
    });
    EXPECT_EQ(opened.file, nullptr);
    EXPECT_TRUE(opened.timedOut);
    EXPECT_EQ(opened.error, "libsndfile did not finish reading the header within 0.2 s");
}

// Given up on, an open that then finishes closes the file it opened, and so its descriptor.
TEST(HeaderOpen, AnOpenFinishedTooLateClosesWhatItOpened) {
    quillmere::testing::TempDir dir;
    writeWav(dir.path("in.wav"));
    const int fd = openRead(dir.path("in.wav"));
    ASSERT_GE(fd, 0);
    // Shared: the open's thread outlives this test's frame.
    const auto givenUp = std::make_shared<std::atomic<bool>>(false);
    const HeaderOpen opened = openWithinTimeLimit(fd, 100ms, [givenUp](int own, SF_INFO& info) {
        while (!*givenUp) std::this_thread::sleep_for(10ms);
        return openForReading(own, info);
    });
    ASSERT_TRUE(opened.timedOut);
    *givenUp = true;
    while (::fcntl(fd, F_GETFD) != -1) std::this_thread::sleep_for(10ms);
    SUCCEED() << "descriptor " << fd << " closed";
}

}  // namespace
}  // namespace quillmere::audio
