// No half-written output: interrupted while it writes, the renderer removes its temporary
// output and ends by the signal, as a shell expects; killed or crashed, it leaves none
// either, as the temporary output (audio/temporary_file.*, audio/interrupts.*) has no name
// until it is complete. Checked through the quillmere binary.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/test_support.hpp"

namespace quillmere::testing {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Whether process `pid` has a temporary output open in `dir`: a hidden file of the folder,
// or an unnamed one (O_TMPFILE), which /proc shows as the folder's "/#INODE (deleted)".
bool writesTemporaryIn(pid_t pid, const TempDir& dir) {
    for (const auto& name : dir.list()) {
        if (name.rfind(".quillmere-", 0) == 0) return true;
    }
    std::error_code ec;
    const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& fd : std::filesystem::directory_iterator(fds, ec)) {
        const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
        if (target.rfind(dir.dir() + "/#", 0) == 0) return true;
    }
    return false;
}

// Interrupted while it writes, the renderer removes its temporary output and ends by the
// signal, as a shell expects; killed or crashed, it leaves none either.
class Interrupt : public ::testing::TestWithParam<int> {};

TEST_P(Interrupt, LeavesNoTemporaryOutputBehind) {
    const int signal = GetParam();
    TempDir dir;
    const bool caught = signal == SIGINT || signal == SIGTERM || signal == SIGHUP;
    if (!caught) {
        // Nothing runs on a crash: only an unnamed temporary leaves nothing.
        const int probe = ::open(dir.dir().c_str(), O_TMPFILE | O_WRONLY, 0600);
        if (probe < 0) GTEST_SKIP() << "this file system has no unnamed files (O_TMPFILE)";
        ::close(probe);
    }
    writeAudio(dir.path("in.wav"),
               testSignal(2, 44100 * 60, 44100, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    const std::string input = dir.path("in.wav"), output = dir.path("out.wav");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(devNull, 1);
        ::dup2(devNull, 2);
        const struct rlimit noCore {};  // a crash leaves no core file either
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::execl(QUILLMERE_BINARY, QUILLMERE_BINARY, "-q", input.c_str(), output.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Wait (bounded) until the temporary output exists, then interrupt.
    bool writing = false;
    for (int i = 0; i < 4000 && !writing; ++i) {
        writing = writesTemporaryIn(child, dir);
        if (!writing) ::usleep(2000);
    }
    ::kill(child, signal);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(writing) << "the temporary output never appeared";
    // A sanitizer's handler reports a segmentation fault and ends the process its own way
    // (an abort, an exit status); the folder still shows that the render did not finish.
    if (!(kSanitized && signal == SIGSEGV)) {
        ASSERT_TRUE(WIFSIGNALED(status)) << "the render finished before the signal arrived";
        EXPECT_EQ(WTERMSIG(status), signal);
    }
    EXPECT_EQ(dir.list(), std::vector<std::string>{"in.wav"});
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupt, ::testing::Values(SIGINT, SIGTERM, SIGHUP));
// A crash or kill -9 runs no clean-up at all: the temporary output has no name to leave.
INSTANTIATE_TEST_SUITE_P(Crashes, Interrupt, ::testing::Values(SIGSEGV, SIGABRT, SIGKILL));

}  // namespace
}  // namespace quillmere::testing
