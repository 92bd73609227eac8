// The program's version, as --version prints it and completion records keep it.
#pragma once

#ifndef QUILLMERE_VERSION
#define QUILLMERE_VERSION "unknown"
#endif

namespace quillmere::cli {

inline constexpr const char* kVersion = QUILLMERE_VERSION;

}  // namespace quillmere::cli
