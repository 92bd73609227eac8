#include "header_probe.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sndfile.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace quillmere::audio {

namespace {

// Held from creating a child's pipe until this process's copy of its writing end is closed:
// a child another thread forks meanwhile would hold that end open too, and the wait for the
// end of one child would last until the other's.
std::mutex forkLock;

std::string secondsText(std::chrono::milliseconds limit) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%g", static_cast<double>(limit.count()) / 1000.0);
    return text.data();
}

// Waits until every writing end of `fd` is closed (the child ended) or `limit` passed;
// returns whether the child ended.
bool waitForHangUp(int fd, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd watched{fd, POLLIN, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
        if (ready > 0) return true;  // the child writes nothing: only its end closing wakes this
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

pid_t waitFor(pid_t child, int& status, int options) {
    pid_t got;
    while ((got = ::waitpid(child, &status, options)) < 0 && errno == EINTR) {
    }
    return got;
}

}  // namespace

std::optional<std::string> probeInChild(const std::function<bool()>& open,
                                        std::chrono::milliseconds limit) {
    std::array<int, 2> ends{};
    pid_t child = -1;
    {
        const std::lock_guard<std::mutex> lock(forkLock);
        if (::pipe2(ends.data(), O_CLOEXEC) != 0) return std::nullopt;
        const pid_t parent = ::getpid();
        child = ::fork();
        if (child == 0) {
            // Ends with this process whenever that ends first (interrupted, or killed).
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(0);
            ::close(ends[0]);
            ::_exit(open() ? 0 : 1);
        }
        ::close(ends[1]);
    }
    if (child < 0) {
        ::close(ends[0]);
        return std::nullopt;
    }
    const bool ended = waitForHangUp(ends[0], limit);
    ::close(ends[0]);
    int status = 0;
    if (!ended && waitFor(child, status, WNOHANG) != child) {
        ::kill(child, SIGKILL);
        waitFor(child, status, 0);
        return "libsndfile did not finish reading the header within " + secondsText(limit) + " s";
    }
    if (ended && waitFor(child, status, 0) != child) return std::nullopt;
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        return "libsndfile was ended by signal " + std::to_string(signal) + " (" +
               ::strsignal(signal) + ") reading the header";
    }
    return std::nullopt;
}

std::optional<std::string> probeHeader(int fd, std::chrono::milliseconds limit) {
    std::array<char, 65536> head{};
    if (::pread(fd, head.data(), head.size(), 0) < 0) {
        // Its own open says why it cannot be read.
    }
    auto damage = probeInChild(
        [fd] {
            // The child's descriptor shares the file position with this process's.
            if (::lseek(fd, 0, SEEK_SET) != 0) return false;
            SF_INFO info{};
            return sf_open_fd(fd, SFM_READ, &info, SF_FALSE) != nullptr;
        },
        limit);
    ::lseek(fd, 0, SEEK_SET);
    return damage;
}

}  // namespace quillmere::audio
