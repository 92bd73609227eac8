// A progress bar on stderr, drawn only when stderr is a terminal. Worker threads add frames;
// a drawing thread redraws the bar a few times a second. Lines printed through printLine()
// appear above the bar without tearing it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace quillmere::cli {

class Progress {
  public:
    // `enabled` false (or stderr not a terminal) draws nothing.
    Progress(bool enabled, int64_t totalFrames, int totalFiles);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void addFrames(int64_t frames) { done_.fetch_add(frames, std::memory_order_relaxed); }
    void fileFinished() { filesDone_.fetch_add(1, std::memory_order_relaxed); }

    // Prints a whole line to `stream`, clearing the bar first.
    void printLine(std::FILE* stream, const std::string& line);

  private:
    void run();
    void draw();
    void clear();

    bool drawing_;
    int64_t total_;
    int files_;
    std::atomic<int64_t> done_{0};
    std::atomic<int> filesDone_{0};
    std::mutex mutex_;  // guards the terminal and stop_
    std::condition_variable wake_;
    bool stop_ = false;
    bool shown_ = false;
    std::thread thread_;
};

}  // namespace quillmere::cli
