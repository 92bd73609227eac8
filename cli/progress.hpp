// A progress display on stderr, drawn only when stderr is a terminal: the bar, the file being
// rendered, the speed and the time left (see progress_line.hpp). Each job reports the frames
// it has done, its input's length and its sample rate as it goes (the length as the one open
// of the input announces it, possibly unknown); a drawing thread redraws the line a few times
// a second, and a job's first report draws it at once, so every file is named. Lines printed
// through printLine() appear above the display without tearing it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillmere::cli {

class Progress {
  public:
    // One name per job, in job order. `enabled` false (or stderr not a terminal) draws
    // nothing.
    Progress(bool enabled, std::vector<std::string> names);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Job `file` (0-based) has done `done` frames of `total` (empty: unknown), at
    // `sampleRate` frames a second of audio (0: unknown).
    void update(int file, int64_t done, std::optional<int64_t> total, int sampleRate);
    void fileFinished(int file);

    // Prints a whole line to `stream`, clearing the bar first. Returns false, with errno
    // set, when the line could not be written.
    bool printLine(std::FILE* stream, const std::string& line);

  private:
    struct FileProgress {
        std::atomic<int64_t> done{0};
        std::atomic<int64_t> total{-1};  // -1: unknown
        std::atomic<int> sampleRate{0};  // 0: unknown
        std::atomic<bool> started{false};
        std::atomic<bool> finished{false};
    };

    void run();
    void draw();
    void clear();

    bool drawing_;
    std::vector<std::string> names_;
    int files_;
    std::chrono::steady_clock::time_point start_;
    std::unique_ptr<FileProgress[]> progress_;
    std::mutex mutex_;  // guards the terminal and stop_
    std::condition_variable wake_;
    bool stop_ = false;
    bool shown_ = false;
    std::thread thread_;
};

}  // namespace quillmere::cli
