// The audio files' descriptors are closed exactly once. A descriptor closed twice is a hazard in
// a batch: between the two closes another job may open a file and be given the same number,
// and the second close then takes that job's input or output from under it. This program
// replaces close() (the executable's definition is the one the process and libsndfile use)
// to count closes of descriptors that were not open.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <string>

#include "audio/file_error.hpp"
#include "audio/file_identity.hpp"
#include "audio/reader.hpp"
#include "audio/writer.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

std::atomic<int> closesOfClosedDescriptors{0};

}  // namespace

extern "C" int close(int fd) {
    const long result = ::syscall(SYS_close, fd);
    if (result != 0 && errno == EBADF) closesOfClosedDescriptors.fetch_add(1);
    return static_cast<int>(result);
}

namespace quillmere::testing {
namespace {

int openDescriptors() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr) ++count;
        ::closedir(dir);
    }
    return count;
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A file that is not audio, and a WAV whose header promises what it does not hold: the
// reader refuses both, closing its descriptor once and leaking none.
TEST(AudioReaderDescriptor, IsClosedOnceWhenTheFileIsRefused) {
    TempDir dir;
    writeText(dir.path("text.wav"), "not audio");
    writeText(dir.path("empty.wav"), "");
    writeText(dir.path("riff.wav"), std::string("RIFF\x24\0\0\0WAVEfmt ", 16));
    for (const char* name : {"text.wav", "empty.wav", "riff.wav"}) {
        closesOfClosedDescriptors = 0;
        const int before = openDescriptors();
        EXPECT_THROW(audio::AudioReader reader(dir.path(name)), audio::FileError) << name;
        EXPECT_EQ(closesOfClosedDescriptors.load(), 0) << name << ": a descriptor closed twice";
        EXPECT_EQ(openDescriptors(), before) << name << ": a descriptor left open";
    }
}

// Writing and reading back a file: libsndfile's descriptors and the files' own are each
// closed once, and none is left open.
TEST(AudioReaderDescriptor, IsClosedOnceAfterAWholeFile) {
    TempDir dir;
    const std::string path = dir.path("out.wav");
    closesOfClosedDescriptors = 0;
    const int before = openDescriptors();
    {
        audio::AudioWriter writer(audio::inspectOutput(path), {SF_FORMAT_WAV, SF_FORMAT_PCM_16}, 1,
                                  44100, 4);
        const double frames[4] = {0.0, 0.25, -0.25, 0.5};
        writer.write(frames, 4);
        writer.commit();
    }
    {
        audio::AudioReader reader(path);
        double back[4];
        EXPECT_EQ(reader.read(back, 4), 4);
    }
    EXPECT_EQ(closesOfClosedDescriptors.load(), 0);
    EXPECT_EQ(openDescriptors(), before);
}

// A format that cannot be written to a pipe is refused (after probing which can): the pipe's
// descriptors and the probes' are each closed once.
TEST(AudioWriterDescriptor, IsClosedOnceWhenAFormatCannotGoToAPipe) {
    TempDir dir;
    const std::string fifo = dir.path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    closesOfClosedDescriptors = 0;
    const int before = openDescriptors();
    try {
        audio::AudioWriter writer(audio::inspectOutput(fifo), {SF_FORMAT_AIFF, SF_FORMAT_PCM_16}, 1,
                                  44100, 4);
        ADD_FAILURE() << "AIFF was accepted for a pipe";
    } catch (const audio::FileError& e) {
        EXPECT_NE(std::string(e.what()).find("to a pipe"), std::string::npos) << e.what();
    }
    EXPECT_EQ(closesOfClosedDescriptors.load(), 0);
    EXPECT_EQ(openDescriptors(), before);
    ::close(reader);
}

}  // namespace
}  // namespace quillmere::testing
