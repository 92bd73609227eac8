#include "audio/header_open.hpp"

#include <pthread.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

#include "audio/sndfile_open_lock.hpp"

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

// What the opening thread is given: its share of the open, and what it opens.
struct Task {
    std::shared_ptr<Pending> pending;
    int fd;
    HeaderOpener open;
    std::chrono::milliseconds limit;
};

HeaderOpen openHere(int fd, const HeaderOpener& open, std::chrono::milliseconds wait) {
    const SndfileOpenTurn turn(wait);
    HeaderOpen result;
    result.file = open(fd, result.info);
    if (result.file == nullptr) result.error = sf_strerror(nullptr);
    return result;
}

void* runTask(void* given) {
    const std::unique_ptr<Task> task(static_cast<Task*>(given));
    HeaderOpen result = openHere(task->fd, task->open, task->limit);
    const std::lock_guard<std::mutex> hold(task->pending->lock);
    if (task->pending->abandoned) {
        if (result.file != nullptr) sf_close(result.file);
        return nullptr;
    }
    task->pending->result = result;
    task->pending->done = true;
    task->pending->finished.notify_all();
    return nullptr;
}

// Starts the opening thread detached from its start: it waits on a file, renders nothing, and
// may outlive the wait. Returns false when no thread can be started.
bool startDetached(Task* task) {
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) return false;
    ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const bool started = ::pthread_create(&thread, &attributes, runTask, task) == 0;
    ::pthread_attr_destroy(&attributes);
    return started;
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
    auto task = std::make_unique<Task>(Task{pending, fd, open, limit});
    if (!startDetached(task.get())) return openHere(fd, open, limit);
    task.release();  // the thread's now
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
