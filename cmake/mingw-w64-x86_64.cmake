# Windows x64 with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix); tests run under wine (wine64).
set(QUILLMERE_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
