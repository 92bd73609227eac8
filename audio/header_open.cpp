#include "header_open.hpp"

#include <unistd.h>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace quillmere::audio {

namespace {

std::string secondsText(std::chrono::milliseconds limit) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%g", static_cast<double>(limit.count()) / 1000.0);
    return text.data();
}

// Shared by the waiting thread and the opening one, which may outlive the wait.
struct Pending {
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    bool abandoned = false;
    HeaderOpen result;
};

HeaderOpen openHere(int fd, const HeaderOpener& open) {
    HeaderOpen result;
    result.file = open(fd, result.info);
    if (result.file == nullptr) result.error = sf_strerror(nullptr);
    return result;
}

}  // namespace

SNDFILE* openForReading(int fd, SF_INFO& info) {
    return sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
}

HeaderOpen openWithinTimeLimit(int fd, std::chrono::milliseconds limit, const HeaderOpener& open) {
    std::array<char, 65536> head{};
    if (::pread(fd, head.data(), head.size(), 0) < 0) {
        // The open says why the file cannot be read.
    }
    auto pending = std::make_shared<Pending>();
    try {
        std::thread([pending, fd, open] {
            HeaderOpen result = openHere(fd, open);
            const std::lock_guard<std::mutex> hold(pending->lock);
            if (pending->abandoned) {
                if (result.file != nullptr) sf_close(result.file);
                return;
            }
            pending->result = result;
            pending->done = true;
            pending->finished.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return openHere(fd, open);
    }
    std::unique_lock<std::mutex> hold(pending->lock);
    if (!pending->finished.wait_for(hold, limit, [&] { return pending->done; })) {
        pending->abandoned = true;
        HeaderOpen late;
        late.timedOut = true;
        late.error =
            "libsndfile did not finish reading the header within " + secondsText(limit) + " s";
        return late;
    }
    return pending->result;
}

}  // namespace quillmere::audio
