// A finished output rewritten whole (its metadata grown before the audio) is written into an
// unnamed scratch file first, then copied back over the output's own temporary.
#pragma once

namespace quillmere::audio {

// Copies all of `from` over `to` from its start, and cuts `to` to that size. Both are
// regular files; neither position moves. False on a read or write error.
bool copyOver(int from, int to);

}  // namespace quillmere::audio
