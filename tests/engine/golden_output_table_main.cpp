// Prints the golden table of output hashes (golden_output_table.inc) for the current engine.
#include <cinttypes>
#include <cstdio>

#include "tests/engine/golden_sweep.hpp"

int main() {
    using namespace quillmere::testing::golden;
    std::printf(
        "// Output hashes of the sweep in golden_sweep.cpp, written by golden_output_table.\n"
        "// x86-64 Linux, glibc's libm. Regenerate only for an intended change of the sound.\n");
    // Rows come out by routine, then rate, then in the order sweep() returns them. Each is a brace
    // initialiser of string key and unsigned hex value, because golden_output_test.cpp includes
    // the text inside its map.
    for (const auto& routine : routines()) {
        for (float rate : rates()) {
            for (const Hash& h : sweep(routine, rate)) {
                std::printf("{\"%s\", 0x%016" PRIx64 "u},\n", h.name.c_str(), h.value);
            }
        }
    }
    return 0;
}
