# What both Windows toolchains share; included by mingw-w64-x86_64.cmake and
# mingw-w64-i686.cmake after they set QUILLMERE_MINGW_TRIPLET and the processor.
# The posix threading flavour of Debian's mingw-w64 compilers provides std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${QUILLMERE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUILLMERE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QUILLMERE_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QUILLMERE_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The test programs carry the C++ runtime and the threads library inside, as the plug-in does
# (plugin/CMakeLists.txt), so that wine finds every DLL they need among its own.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# The test programs run under wine (Debian's wine script starts wine64 or wine32 as the program needs).
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
