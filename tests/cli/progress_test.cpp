// End-to-end test of the progress display: the renderer run with its stderr on a pseudo-
// terminal, as in an interactive shell, names each file and shows how far it is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "test_support.hpp"

namespace quillmere::testing {
namespace {

struct TerminalRun {
    int exitCode = -1;
    std::string terminal;  // everything written to the terminal
};

// Runs quillmere with stderr on a new pseudo-terminal and stdout to a file of `dir`.
TerminalRun runOnTerminal(const TempDir& dir, const std::vector<std::string>& args) {
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty failed";
        return {};
    }
    const std::string outPath = dir.path(".stdout");
    std::vector<std::string> argvStore = {QUILLMERE_BINARY};
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = ::open("/dev/null", O_RDONLY);
        if (out < 0 || in < 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(slave, 2);
        ::close(master);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(slave);
    TerminalRun run;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got > 0) {
            run.terminal.append(buffer, static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO once the child has closed the terminal
        }
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::filesystem::remove(outPath);
    return run;
}

TEST(ProgressDisplay, NamesEachFileOnATerminal) {
    TempDir dir;
    std::filesystem::create_directory(dir.path("out"));
    const Audio audio = testSignal(2, 20000, 44100, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    writeAudio(dir.path("first-take.wav"), audio);
    writeAudio(dir.path("second-take.wav"), audio);
    const auto one = runOnTerminal(dir, {dir.path("first-take.wav"), dir.path("one.wav")});
    ASSERT_EQ(one.exitCode, 0) << one.terminal;
    EXPECT_NE(one.terminal.find("%  first-take.wav"), std::string::npos) << one.terminal;
    EXPECT_EQ(one.terminal.find("files"), std::string::npos) << one.terminal;

    const auto batch =
        runOnTerminal(dir, {"-j", "1", "-o", dir.path("out"), dir.path("first-take.wav"),
                            dir.path("second-take.wav")});
    ASSERT_EQ(batch.exitCode, 0) << batch.terminal;
    EXPECT_NE(batch.terminal.find("0/2 files  first-take.wav"), std::string::npos)
        << batch.terminal;
    EXPECT_NE(batch.terminal.find("1/2 files  second-take.wav"), std::string::npos)
        << batch.terminal;

    // -q: nothing on the terminal at all.
    const auto quiet =
        runOnTerminal(dir, {"-q", dir.path("first-take.wav"), dir.path("quiet.wav")});
    ASSERT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.terminal, "");
}

}  // namespace
}  // namespace quillmere::testing
