// libsndfile keeps why an open failed in buffers of its own, one for the whole process,
// written by a failing sf_open* and read by sf_strerror(nullptr). Opens of files on several
// threads (the files of a batch) take turns under this lock, each reading its reason before
// the next open starts. Streams (pipes, FIFOs) open without it: their opens wait for data
// and must not hold up the others. A header open waits for its turn no longer than its own
// time limit (an open that never returns would hold the turn for good) and then opens
// without it.
#pragma once

#include <mutex>

namespace quillmere::audio {

inline std::timed_mutex& sndfileOpenLock() {
    static std::timed_mutex lock;
    return lock;
}

}  // namespace quillmere::audio
