// The clean excerpts of real recordings that scripts/fetch-recordings.sh caches: where they
// are, reading one into material whose damaged copy is still to be made, and writing audio
// (a damaged copy, or what a program outside is given) as 32-bit float stereo WAV.
#pragma once

#include <string>
#include <vector>

#include "bench/quality/damaged_material.hpp"

namespace quillmere::quality {

// $QUILLMERE_RECORDINGS, else ${XDG_CACHE_HOME:-$HOME/.cache}/quillmere/recordings.
std::string recordingsFolder();

// The first `seconds` of the programme's excerpt at `rate`, from <folder>/<N>s/ for the
// shortest cached length N that is long enough. Throws std::runtime_error naming the file
// and the reason when there is none, or it is not stereo at that rate or too short.
Material readRecording(const std::string& folder, const std::string& programme, int rate,
                       double seconds);

// Writes the two channels to a new 32-bit float WAV at `path`, through the renderer's
// writer (complete or not at all). Never replaces a file: throws (a std::runtime_error) naming the
// file and the reason, also when it exists.
void writeFloatWav(const std::string& path, const std::vector<double> (&channels)[2], int rate);

}  // namespace quillmere::quality
