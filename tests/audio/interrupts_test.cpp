// Interruptions and uninterrupted sections, in a child process that signals itself.
#include "audio/interrupts.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/temp_dir.hpp"

namespace quillmere::testing {
namespace {

using namespace quillmere::audio;

// In a child: SIGTERM to itself, then, a little later, a file written; inside an
// uninterrupted section or not. Returns how the child ended.
int interruptedChild(const std::string& written, bool section) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        removeTemporariesOnInterrupt();
        UninterruptedSection step;
        if (section) step.begin();
        ::kill(::getpid(), SIGTERM);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::ofstream(written) << "finished";
        step.end();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        std::_Exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

TEST(UninterruptedSection, InterruptionWaitsForTheSectionThenEndsTheProcess) {
    const TempDir dir("quillmere-audio");
    const int status = interruptedChild(dir.path("written"), true);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_TRUE(exists(dir.path("written")));
}

TEST(UninterruptedSection, WithoutOneTheInterruptionEndsTheProcessAtOnce) {
    const TempDir dir("quillmere-audio");
    const int status = interruptedChild(dir.path("written"), false);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_FALSE(exists(dir.path("written")));
}

}  // namespace
}  // namespace quillmere::testing
