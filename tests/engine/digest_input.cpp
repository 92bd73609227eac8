/*
 * Generates the fixed programme, then overwrites right-channel samples 0 to 299, 1000 to 1299 and
 * so on.
 */
#include "tests/engine/digest_input.hpp"

#include <cstddef>

namespace quillmere::testing {

Stereo digestInput() {
    Stereo material = programme(4000, 7, 0.5, 300);
    for (std::size_t i = 0; i < material.right.size(); ++i) {
        if (i % 1000 < 300) material.right[i] = 0.0;
    }
    return material;
}

}  // namespace quillmere::testing
