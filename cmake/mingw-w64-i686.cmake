# 32-bit Windows with Debian's mingw-w64 (g++-mingw-w64-i686-posix); tests run under wine32.
set(QUILLMERE_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
