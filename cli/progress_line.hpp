// The text of the progress display: how far the run is, the file being rendered, the speed
// and the time left. A pure function of what the jobs have reported, so it is tested apart
// from the terminal and the clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::cli {

// One job as the display sees it.
struct FileShown {
    std::string name;              // the input's file name
    int64_t done = 0;              // frames rendered so far
    std::optional<int64_t> total;  // the input's length, once its one open has told it
    bool started = false;          // it has reported at least once
    bool finished = false;
};

// E.g. "[#########                     ] 31%  2/5 files  take3.wav +1  2.1 M frames/s  0:42 left".
// The bar, the percentage and the time left need the lengths: a file of unknown length (a
// pipe) shows the frames done instead. The speed is the frames of all files per second of
// `elapsedSeconds`, shown once half a second has passed. Files not started yet count as long
// as the average of those whose length is known.
std::string progressLine(const std::vector<FileShown>& files, double elapsedSeconds);

}  // namespace quillmere::cli
