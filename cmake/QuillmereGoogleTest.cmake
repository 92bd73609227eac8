# GoogleTest for the suites. Natively, Debian's installed libraries; for a cross target, the
# googletest sources Debian ships (/usr/src/googletest), built with the cross compiler inside
# this build tree.
if(CMAKE_CROSSCOMPILING)
  # QUILLMERE_GTEST_SOURCES: set and checked where the tests are decided (CMakeLists.txt).
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # Its CMake files define GTest::gtest and GTest::gtest_main as the installed package does.
  add_subdirectory(${QUILLMERE_GTEST_SOURCES} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Debian's sources, not ours: GCC 12 warns falsely inside them (-Wrestrict in libstdc++).
  target_compile_options(gtest PRIVATE -w)
  target_compile_options(gtest_main PRIVATE -w)
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)
