// Which C library the tests run on. Expected values written as literals come from glibc (the
// Linux targets, x86-64 and aarch64): its pow, sin and fma in libm and its rand. Elsewhere
// (Windows: mingw-w64's libm, whose pow squares and cubes by products, whose fma is not
// fused, and msvcrt's rand) the tests pinned to glibc compare with the platform's own
// functions instead, or say that they cannot.
#pragma once

namespace quillmere::testing {

#ifdef __GLIBC__
inline constexpr bool kGlibc = true;
#else
inline constexpr bool kGlibc = false;
#endif

}  // namespace quillmere::testing
