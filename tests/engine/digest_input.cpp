#include "digest_input.hpp"

#include <cmath>
#include <cstddef>
#include <random>

namespace quillmere::testing {

DigestInput digestInput() {
    std::mt19937 gen(7);
    std::normal_distribution<double> noise(0.0, 0.2);
    std::uniform_int_distribution<int> chance(0, 300);
    DigestInput in{std::vector<double>(4000), std::vector<double>(4000)};
    for (std::size_t i = 0; i < in.left.size(); ++i) {
        in.left[i] = 0.5 * std::sin(static_cast<double>(i) * 0.01) + noise(gen) +
                     (chance(gen) == 0 ? 0.9 : 0.0);
        in.right[i] = i % 1000 < 300 ? 0.0 : noise(gen) + (chance(gen) == 0 ? -0.8 : 0.0);
    }
    return in;
}

}  // namespace quillmere::testing
