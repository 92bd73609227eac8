// Where the bytes of one output go: a TemporaryFile put in place at the end for a file, the
// stream itself (FIFO, character device, standard output) written straight through.
#pragma once

#include <functional>
#include <memory>

#include "audio/file_identity.hpp"

namespace quillmere::audio {

class TemporaryFile;

class OutputFile {
  public:
    // Creates the temporary file or opens the stream. Throws FileError.
    explicit OutputFile(const OutputTarget& target);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    int descriptor() const { return fd_; }
    // A pipe, FIFO or socket: nothing written can be gone back over.
    bool isPipe() const { return pipe_; }
    const OutputTarget& target() const { return target_; }

    // Puts a file in place, or closes the stream. `beforePutInPlace`, when set, is called
    // with the finished file's descriptor (open for reading) right before it is put in place,
    // or with -1 before a stream is closed. Throws FileError.
    void finish(const std::function<void(int)>& beforePutInPlace = {});

  private:
    OutputTarget target_;
    std::unique_ptr<TemporaryFile> temporary_;
    int fd_ = -1;  // the stream's own descriptor, or the temporary's
    bool pipe_ = false;
};

}  // namespace quillmere::audio
