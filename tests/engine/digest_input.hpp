// The programme the digest programs feed the engine. Built once, at the suite's own level:
// the C library's sqrt and log behind the noise may round differently when called from -O0
// code than when the compiler inlines them, and only the engine's bits are under test.
#pragma once

#include <vector>

namespace quillmere::testing {

struct DigestInput {
    std::vector<double> left;
    std::vector<double> right;
};

DigestInput digestInput();

}  // namespace quillmere::testing
