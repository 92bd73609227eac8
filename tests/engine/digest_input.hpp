// The programme the digest programs feed the engine. Built once, at the suite's own level:
// the C library's sqrt and log behind the noise may round differently when called from -O0
// code than when the compiler inlines them (mingw-w64's do), and only the engine's bits are
// under test.
#pragma once

#include "tests/support/signals.hpp"

namespace quillmere::testing {

// Loud programme with clicks; the right channel starts each 1000 samples with 300 of digital
// silence, where the input conditioning draws on the noise.
Stereo digestInput();

}  // namespace quillmere::testing
