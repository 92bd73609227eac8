// A file written in place of a target: created empty and hidden beside it under a short
// name (so any name the file system allows for the target works), removed when the process
// is interrupted or the writing fails, and put in place by commit() only once everything is
// on disk. Used for every file the renderer writes: audio, reports and presets.
#pragma once

#include <sys/types.h>

#include <string>

#include "file_identity.hpp"

namespace quillmere::audio {

// The permission bits a new file gets: 0666 less the process's umask.
mode_t newFileMode();

class TemporaryFile {
  public:
    // Creates the file beside `target.file`. Throws FileError with the reason.
    explicit TemporaryFile(const OutputTarget& target);
    // Removes the file unless commit() succeeded.
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int descriptor() const { return fd_; }
    const std::string& path() const { return path_; }

    // Syncs the data to disk, gives the file the permission bits (and, where allowed, the
    // owner) of the file it replaces or those of a new file, closes it and renames it into
    // place. A new file never replaces one that appeared meanwhile. Throws FileError with
    // the reason; the temporary is then removed.
    void commit();

  private:
    void discard();
    void rename();

    OutputTarget target_;
    std::string path_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace quillmere::audio
