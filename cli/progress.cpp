/*
 * Keeps one status line on stderr up to date: jobs store their counts in per-file atomics, and a
 * drawing thread reads them about every 150 ms and rewrites the line. The mutex covers the
 * terminal and stop_, so draw() and clear() must run with it held; their callers take it. Without
 * a terminal no thread starts and only printLine() writes.
 */
#include "cli/progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "cli/progress_line.hpp"

namespace quillmere::cli {

Progress::Progress(bool enabled, std::vector<std::string> names)
    : drawing_(enabled && ::isatty(STDERR_FILENO) == 1),
      names_(std::move(names)),
      files_(static_cast<int>(names_.size())),
      start_(std::chrono::steady_clock::now()),
      progress_(std::make_unique<FileProgress[]>(names_.size())) {
    // Started last, because run() uses the mutex, the condition and the flags declared after
    // progress_.
    if (drawing_) thread_ = std::thread([this] { run(); });
}

Progress::~Progress() {
    if (!drawing_) return;
    {
        // Set under the lock so that run() cannot test stop_ and fall asleep between the change
        // and the notification; released before join(), as run() needs it to return.
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    const std::lock_guard<std::mutex> lock(mutex_);
    clear();
}

void Progress::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        draw();
        // The wait releases the mutex, which lets update() and printLine() in between two draws.
        wake_.wait_for(lock, std::chrono::milliseconds(150));
    }
}

void Progress::update(int file, int64_t done, std::optional<int64_t> total, int sampleRate) {
    progress_[file].done.store(done, std::memory_order_relaxed);
    progress_[file].total.store(total.value_or(-1), std::memory_order_relaxed);
    progress_[file].sampleRate.store(sampleRate, std::memory_order_relaxed);
    // exchange() returns false to exactly one caller, so only a file's first report draws here.
    if (!progress_[file].started.exchange(true, std::memory_order_relaxed) && drawing_) {
        const std::lock_guard<std::mutex> lock(mutex_);
        draw();  // name the file now, however short it is
    }
}

void Progress::fileFinished(int file) {
    progress_[file].finished.store(true, std::memory_order_relaxed);
}

void Progress::draw() {
    std::vector<FileShown> files(names_.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const FileProgress& p = progress_[i];
        files[i].name = names_[i];
        files[i].done = p.done.load(std::memory_order_relaxed);
        const int64_t total = p.total.load(std::memory_order_relaxed);
        if (total >= 0) files[i].total = total;
        files[i].sampleRate = p.sampleRate.load(std::memory_order_relaxed);
        files[i].started = p.started.load(std::memory_order_relaxed);
        files[i].finished = p.finished.load(std::memory_order_relaxed);
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // The width now: the terminal may have been resized since the last line.
    winsize size{};
    // 0 when the width is unknown, which leaves the line uncut.
    const std::size_t columns =
        ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : std::size_t{0};
    std::string line = "\r";
    line += progressLine(files, elapsed, columns);
    line += "\033[K";  // clears what a longer earlier line left
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    shown_ = true;
}

void Progress::clear() {
    if (!shown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
}

bool Progress::printLine(std::FILE* stream, const std::string& line) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (drawing_) clear();
    // Cleared so that an old value is not taken for this failure. The flush below makes a full
    // disk show up now, not at a later write.
    errno = 0;
    const bool written = std::fputs(line.c_str(), stream) >= 0 && std::fputc('\n', stream) != EOF &&
                         std::fflush(stream) == 0;
    if (!written && errno == 0) errno = EIO;
    return written;
}

}  // namespace quillmere::cli
