// The two kinds of failure the renderer reports. A UsageError means the command line itself
// is wrong, so nothing is processed (exit status 2). A FileError belongs to one input file:
// the batch goes on with the next file and the run ends with exit status 1.
#pragma once

#include <stdexcept>

#include "audio/file_error.hpp"

namespace quillmere::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFileFailed = 1;
inline constexpr int kExitUsage = 2;

class UsageError : public std::runtime_error {
  public:
    // `helpAnswers`: whether --help shows how to put it right (an option's spelling, value or
    // use), so that the message points there; not for a missing folder or a manifest's lines.
    explicit UsageError(const std::string& what, bool helpAnswers = true)
        : std::runtime_error(what), helpAnswers_(helpAnswers) {}
    bool helpAnswers() const { return helpAnswers_; }

  private:
    bool helpAnswers_;
};

using audio::FileError;

}  // namespace quillmere::cli
