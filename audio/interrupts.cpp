#include "audio/interrupts.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

namespace quillmere::audio {

namespace {

// The registry is touched by normal threads only: the signals are received by sigwait in a
// thread of their own, never by an asynchronous handler, so a mutex is safe here.
std::mutex registryLock;
std::set<std::string>& registry() {
    static std::set<std::string> paths;
    return paths;
}

// Uninterrupted sections: how many are open, and whether an interruption is waiting.
std::mutex sectionLock;
std::condition_variable sectionChanged;
int openSections = 0;
bool interrupted = false;

void waitForOpenSections() {
    std::unique_lock<std::mutex> lock(sectionLock);
    interrupted = true;
    sectionChanged.wait(lock, [] { return openSections == 0; });
}

sigset_t interruptSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGPIPE);
    return set;
}

[[noreturn]] void removeTemporariesAndEndBy(int signal) {
    // Held until the end: no new temporary can appear after the clean-up.
    registryLock.lock();
    for (const auto& path : registry()) ::unlink(path.c_str());
    std::signal(signal, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    std::raise(signal);
    std::_Exit(128 + signal);  // not reached: the default action ends the process
}

[[noreturn]] void receiveInterrupts(sigset_t set) {
    int signal = SIGTERM;
    while (sigwait(&set, &signal) != 0) {
    }
    waitForOpenSections();
    removeTemporariesAndEndBy(signal);
}

}  // namespace

void removeTemporariesOnInterrupt() {
    const sigset_t set = interruptSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(receiveInterrupts, set).detach();
}

void endByBrokenPipe() {
    removeTemporariesAndEndBy(SIGPIPE);
}

int createTemporary(std::string& pattern) {
    const std::lock_guard<std::mutex> lock(registryLock);
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) registry().insert(pattern);
    return fd;
}

int createRegisteredTemporary(const std::string& path, const std::function<int()>& create) {
    const std::lock_guard<std::mutex> lock(registryLock);
    const int fd = create();
    if (fd >= 0) registry().insert(path);
    return fd;
}

void UninterruptedSection::begin() {
    if (active_) return;
    std::unique_lock<std::mutex> lock(sectionLock);
    // After an interruption nothing new starts; the process ends while this waits.
    sectionChanged.wait(lock, [] { return !interrupted; });
    ++openSections;
    active_ = true;
}

void UninterruptedSection::end() {
    if (!active_) return;
    {
        const std::lock_guard<std::mutex> lock(sectionLock);
        --openSections;
        active_ = false;
    }
    sectionChanged.notify_all();
}

void forgetTemporary(const std::string& path) {
    const std::lock_guard<std::mutex> lock(registryLock);
    registry().erase(path);
}

}  // namespace quillmere::audio
