// Interruptions and uninterrupted sections, in a child process that signals itself.
#include "interrupts.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace quillmere::testing {
namespace {

using namespace quillmere::audio;

std::string tempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/quillmere-audio-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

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
    const std::string dir = tempFolder();
    const int status = interruptedChild(dir + "/written", true);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_TRUE(exists(dir + "/written"));
    std::remove((dir + "/written").c_str());
    ::rmdir(dir.c_str());
}

TEST(UninterruptedSection, WithoutOneTheInterruptionEndsTheProcessAtOnce) {
    const std::string dir = tempFolder();
    const int status = interruptedChild(dir + "/written", false);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_FALSE(exists(dir + "/written"));
    ::rmdir(dir.c_str());
}

}  // namespace
}  // namespace quillmere::testing
