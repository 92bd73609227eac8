// A failure that belongs to one file (missing, unreadable, not audio, cannot be written):
// the message says what went wrong; the caller adds the file's name where it is not in it.
#pragma once

#include <stdexcept>

namespace quillmere::audio {

class FileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace quillmere::audio
