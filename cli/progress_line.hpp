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
    int sampleRate = 0;  // frames per second of audio; 0: not known yet
};

// E.g. "[#########                     ] 31%  2/5 files  take3.wav +1  48x real time  0:42 left".
// The bar, the percentage and the time left need the lengths: a file of unknown length (a
// pipe) shows the frames done instead. The speed, shown once half a second has passed, is the
// real-time factor: the seconds of audio of all files done per second of `elapsedSeconds`;
// while a file that has done frames has no known rate, the frames per second instead. Files
// not started yet count as long as the average of those whose length is known.
// With `columns` (a terminal's width; 0: no limit) the line stays short of the last column:
// the bar gives way to the percentage alone, then the speed, the files count and the time
// left go in that order, then the name is shortened.
std::string progressLine(const std::vector<FileShown>& files, double elapsedSeconds,
                         std::size_t columns = 0);

}  // namespace quillmere::cli
