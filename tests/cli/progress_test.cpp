// End-to-end test of the progress display: the renderer run with its stderr on a pseudo-
// terminal, as in an interactive shell, names each file and shows how far it is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>

#include "tests/cli/test_support.hpp"

namespace quillmere::testing {
namespace {

struct TerminalRun {
    int exitCode = -1;
    std::string terminal;  // everything written to the terminal
};

// Writes the child's standard input, then closes it.
using StdinFeeder = std::function<void(int fd)>;

// Runs quillmere with stderr on a new pseudo-terminal (`columns` wide; 0: as openpty makes
// it) and stdout to a file of `dir`; stdin is /dev/null, or a pipe that `feed` writes on a
// thread of its own.
TerminalRun runOnTerminal(const TempDir& dir, const std::vector<std::string>& args,
                          const StdinFeeder& feed = {}, unsigned short columns = 0) {
    int master = -1, slave = -1;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    if (::openpty(&master, &slave, nullptr, nullptr, columns > 0 ? &size : nullptr) != 0) {
        ADD_FAILURE() << "openpty failed";
        return {};
    }
    int stdinPipe[2] = {-1, -1};
    if (feed && ::pipe(stdinPipe) != 0) {
        ADD_FAILURE() << "pipe failed";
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
        const int in = feed ? stdinPipe[0] : ::open("/dev/null", O_RDONLY);
        if (out < 0 || in < 0) ::_exit(126);
        if (feed) ::close(stdinPipe[1]);
        std::signal(SIGPIPE, SIG_DFL);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(slave, 2);
        ::close(master);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(slave);
    std::thread feeder;
    if (feed) {
        ::close(stdinPipe[0]);
        feeder = std::thread([&feed, fd = stdinPipe[1]] {
            feed(fd);
            ::close(fd);
        });
    }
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
    if (feeder.joinable()) feeder.join();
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

// Writes all of `bytes`; false when the reader has gone.
bool writeAll(int fd, const unsigned char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

class ProgressSpeed : public ::testing::TestWithParam<const char*> {};

// The speed is the real-time factor, for either method: the input comes through a pipe that
// pauses after its first part, so that the display has a speed to show before the end.
TEST_P(ProgressSpeed, IsTheRealTimeFactor) {
    TempDir dir;
    writeAudio(dir.path("take.wav"), testSignal(2, 40000, 44100, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    const std::vector<unsigned char> bytes = readBytes(dir.path("take.wav"));
    const auto feed = [&bytes](int fd) {
        std::signal(SIGPIPE, SIG_IGN);  // a reader that failed shows in the exit status
        const std::size_t first = bytes.size() / 2;
        if (!writeAll(fd, bytes.data(), first)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        writeAll(fd, bytes.data() + first, bytes.size() - first);
    };
    const auto run = runOnTerminal(dir, {"--method", GetParam(), "-", dir.path("out.flac")}, feed);
    ASSERT_EQ(run.exitCode, 0) << run.terminal;
    EXPECT_NE(run.terminal.find("standard input  "), std::string::npos) << run.terminal;
    EXPECT_NE(run.terminal.find("x real time  0:0"), std::string::npos) << run.terminal;
    EXPECT_EQ(run.terminal.find("frames/s"), std::string::npos) << run.terminal;
}

INSTANTIATE_TEST_SUITE_P(Methods, ProgressSpeed, ::testing::Values("plugin", "interpolate"),
                         [](const auto& info) { return std::string(info.param); });

// On a terminal 40 columns wide, no drawing of the line reaches the last column, where the
// terminal would wrap it onto a line of its own.
TEST(ProgressDisplay, FitsANarrowTerminal) {
    TempDir dir;
    const std::string name = dir.path("a-transfer-of-side-two-of-the-reel.wav");
    writeAudio(name, testSignal(2, 20000, 44100, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    const auto run = runOnTerminal(dir, {name, dir.path("out.wav")}, {}, 40);
    ASSERT_EQ(run.exitCode, 0) << run.terminal;
    std::size_t drawings = 0;
    std::size_t begin = 0;
    while (begin < run.terminal.size()) {
        std::size_t end = run.terminal.find_first_of("\r\n", begin);
        if (end == std::string::npos) end = run.terminal.size();
        std::string shown = run.terminal.substr(begin, end - begin);
        for (std::size_t at; (at = shown.find("\033[K")) != std::string::npos;) shown.erase(at, 3);
        if (shown.find('%') != std::string::npos) {
            ++drawings;
            EXPECT_LT(shown.size(), 40u) << shown;
        }
        begin = end + 1;
    }
    EXPECT_GT(drawings, 0u) << run.terminal;
}

struct PlaceholderCase {
    const char* name;
    uint32_t dataSize;  // what the streaming tool writes in the RIFF and data sizes
};

void PrintTo(const PlaceholderCase& c, std::ostream* os) {
    *os << c.name;
}

class StreamOfUnknownLength : public ::testing::TestWithParam<PlaceholderCase> {};

// A WAV streamed by sox or ffmpeg carries placeholder sizes: the stream's length is unknown,
// so it ends without a warning and the display shows no share done.
TEST_P(StreamOfUnknownLength, EndsCleanlyWithoutAShareDone) {
    TempDir dir;
    writeAudio(dir.path("take.wav"), testSignal(2, 40000, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    std::vector<unsigned char> bytes = readBytes(dir.path("take.wav"));
    ASSERT_EQ(std::string(bytes.begin() + 36, bytes.begin() + 40), "data");
    const auto put = [&bytes](std::size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
    };
    put(4, GetParam().dataSize == 0xFFFFFFFFu ? 0xFFFFFFFFu : GetParam().dataSize + 36);
    put(40, GetParam().dataSize);
    const auto feed = [&bytes](int fd) {
        std::signal(SIGPIPE, SIG_IGN);
        const std::size_t first = bytes.size() / 2;
        if (!writeAll(fd, bytes.data(), first)) return;
        // Long enough for the progress line (drawn every 150 ms) on a loaded machine: at
        // 300 ms it was once not drawn while the suite ran beside other builds.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        writeAll(fd, bytes.data() + first, bytes.size() - first);
    };
    const auto run = runOnTerminal(dir, {"-", dir.path("out.flac")}, feed);
    EXPECT_EQ(run.exitCode, 0) << run.terminal;
    EXPECT_EQ(run.terminal.find("warning"), std::string::npos) << run.terminal;
    EXPECT_NE(run.terminal.find("standard input  "), std::string::npos) << run.terminal;
    EXPECT_EQ(run.terminal.find('%'), std::string::npos) << run.terminal;
    EXPECT_EQ(readAudio(dir.path("out.flac")).frames(), 40000);
}

INSTANTIATE_TEST_SUITE_P(Placeholders, StreamOfUnknownLength,
                         ::testing::Values(PlaceholderCase{"Sox", 0x7FFFF000u},
                                           PlaceholderCase{"Ffmpeg", 0xFFFFFFFFu}),
                         [](const auto& info) { return std::string(info.param.name); });

// A FLAC stream whose STREAMINFO leaves the total at 0 (as `flac -` and sox write one on a
// pipe) is of unknown length too: the display counts its frames, with no share done.
TEST(StreamOfUnknownLength, FlacWithoutATotalCountsItsFrames) {
    TempDir dir;
    writeAudio(dir.path("take.flac"),
               testSignal(2, 40000, 44100, SF_FORMAT_FLAC | SF_FORMAT_PCM_16));
    std::vector<unsigned char> bytes = readBytes(dir.path("take.flac"));
    ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "fLaC");
    // STREAMINFO's 36-bit total: the low four bits of its 14th byte and the four after it.
    constexpr std::size_t kInfo = 8;
    bytes[kInfo + 13] &= 0xF0;
    for (std::size_t i = 14; i < 18; ++i) bytes[kInfo + i] = 0;
    const auto feed = [&bytes](int fd) {
        std::signal(SIGPIPE, SIG_IGN);
        const std::size_t first = bytes.size() / 2;
        if (!writeAll(fd, bytes.data(), first)) return;
        // Long enough for the progress line (drawn every 150 ms) on a loaded machine: at
        // 300 ms it was once not drawn while the suite ran beside other builds.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        writeAll(fd, bytes.data() + first, bytes.size() - first);
    };
    const auto run = runOnTerminal(dir, {"-", dir.path("out.wav")}, feed);
    EXPECT_EQ(run.exitCode, 0) << run.terminal;
    EXPECT_EQ(run.terminal.find("warning"), std::string::npos) << run.terminal;
    EXPECT_NE(run.terminal.find(" frames"), std::string::npos) << run.terminal;
    EXPECT_EQ(run.terminal.find('%'), std::string::npos) << run.terminal;
    EXPECT_EQ(readAudio(dir.path("out.wav")).frames(), 40000);
}

}  // namespace
}  // namespace quillmere::testing
