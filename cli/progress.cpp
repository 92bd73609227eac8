#include "progress.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace quillmere::cli {

Progress::Progress(bool enabled, int64_t totalFrames, int totalFiles)
    : drawing_(enabled && ::isatty(STDERR_FILENO) == 1),
      total_(std::max<int64_t>(totalFrames, 1)),
      files_(totalFiles) {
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

void Progress::draw() {
    constexpr int kWidth = 40;
    const double fraction =
        std::min(1.0, static_cast<double>(done_.load(std::memory_order_relaxed)) / total_);
    const int filled = static_cast<int>(fraction * kWidth);
    std::string bar = "\r[" + std::string(filled, '#') + std::string(kWidth - filled, ' ') + "] ";
    bar += std::to_string(static_cast<int>(fraction * 100.0)) + "%";
    if (files_ > 1) {
        bar += "  " + std::to_string(filesDone_.load(std::memory_order_relaxed)) + "/" +
               std::to_string(files_) + " files";
    }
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

void Progress::printLine(std::FILE* stream, const std::string& line) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (drawing_) clear();
    std::fputs(line.c_str(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

}  // namespace quillmere::cli
