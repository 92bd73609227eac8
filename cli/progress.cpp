#include "progress.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace quillmere::cli {

Progress::Progress(bool enabled, int totalFiles)
    : drawing_(enabled && ::isatty(STDERR_FILENO) == 1),
      files_(totalFiles),
      progress_(std::make_unique<FileProgress[]>(static_cast<std::size_t>(totalFiles))) {
    if (drawing_) thread_ = std::thread([this] { run(); });
}

Progress::~Progress() {
    if (!drawing_) return;
    {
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
        wake_.wait_for(lock, std::chrono::milliseconds(150));
    }
}

void Progress::update(int file, int64_t done, std::optional<int64_t> total) {
    progress_[file].done.store(done, std::memory_order_relaxed);
    progress_[file].total.store(total.value_or(-1), std::memory_order_relaxed);
}

void Progress::fileFinished(int file) {
    progress_[file].finished.store(true, std::memory_order_relaxed);
}

void Progress::draw() {
    constexpr int kWidth = 40;
    // Each file counts as an equal share; a file of unknown length counts by its frames.
    double fraction = 0.0;
    int filesDone = 0;
    int64_t unknownDone = 0;
    for (int i = 0; i < files_; ++i) {
        const FileProgress& p = progress_[i];
        if (p.finished.load(std::memory_order_relaxed)) {
            ++filesDone;
            fraction += 1.0;
            continue;
        }
        const int64_t total = p.total.load(std::memory_order_relaxed);
        const int64_t done = p.done.load(std::memory_order_relaxed);
        if (total > 0) {
            fraction += std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
        } else {
            unknownDone += done;
        }
    }
    fraction /= std::max(files_, 1);
    const int filled = static_cast<int>(fraction * kWidth);
    std::string bar = "\r[" + std::string(filled, '#') + std::string(kWidth - filled, ' ') + "] ";
    bar += std::to_string(static_cast<int>(fraction * 100.0)) + "%";
    if (unknownDone > 0) bar += "  " + std::to_string(unknownDone) + " frames";
    if (files_ > 1)
        bar += "  " + std::to_string(filesDone) + "/" + std::to_string(files_) + " files";
    std::fputs(bar.c_str(), stderr);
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
    errno = 0;
    const bool written = std::fputs(line.c_str(), stream) >= 0 && std::fputc('\n', stream) != EOF &&
                         std::fflush(stream) == 0;
    if (!written && errno == 0) errno = EIO;
    return written;
}

}  // namespace quillmere::cli
