// Prints the golden table of output hashes (golden_output_table.inc) of the interpolating
// repair as it is built now.
#include <cinttypes>
#include <cstdio>

#include "tests/interpolation/golden_sweep.hpp"

int main() {
    using namespace quillmere::testing::interpolation_golden;
    std::printf(
        "// Output hashes of the sweep in golden_sweep.cpp, written by\n"
        "// interpolation_golden_output_table. x86-64 Linux, glibc's libm. Regenerate only for an\n"
        "// intended change of the repair's output.\n");
    for (double rate : rates()) {
        for (const Hash& h : sweep(rate)) {
            std::printf("{\"%s\", 0x%016" PRIx64 "u},\n", h.name.c_str(), h.value);
        }
    }
    return 0;
}
