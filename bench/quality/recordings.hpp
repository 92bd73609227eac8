// The clean excerpts of real recordings that scripts/fetch-recordings.sh caches: where they
// are, and reading one into material whose damaged copy is still to be made.
#pragma once

#include <string>

#include "damaged_material.hpp"

namespace quillmere::quality {

// $QUILLMERE_RECORDINGS, else ${XDG_CACHE_HOME:-$HOME/.cache}/quillmere/recordings.
std::string recordingsFolder();

// The first `seconds` of the programme's excerpt at `rate`, from <folder>/<N>s/ for the
// shortest cached length N that is long enough. Throws std::runtime_error naming the file
// and the reason when there is none, or it is not stereo at that rate or too short.
Material readRecording(const std::string& folder, const std::string& programme, int rate,
                       double seconds);

}  // namespace quillmere::quality
