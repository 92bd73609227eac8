// The golden record of the interpolating repair: every case of the sweep in golden_sweep.cpp
// (programme x settings x rate) must hash to the value recorded in golden_output_table.inc.
// A failure names the case ("44100/crackle/link") whose output samples or run reports
// changed.
//
// The table holds for glibc (x86-64 and aarch64 Linux; aarch64 was checked under qemu-user).
// The programmes are made without libm, so the input is the same everywhere. Of the repairer's
// libm functions std::sqrt and std::lround are exact on every target; std::cos, of its
// analysis windows, is not, and the hashes record glibc's. mingw-w64's cosine
// differs from glibc's in the last bit for some window arguments (cos(pi/2) among them), and
// every model fitted with such a window after it: under wine 21 of the 192 cases hashed
// otherwise. The cases are skipped there, as on any C library but glibc.
//
// Regenerate the table only when a change of the repair's output is intended, and say so in
// the commit:
//   cmake --build build/dev --target interpolation_golden_output_table
//   build/dev/tests/interpolation/interpolation_golden_output_table >
//       tests/interpolation/golden_output_table.inc
// (the output redirected to the table, on one line).
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <map>
#include <string>

#include "tests/interpolation/golden_sweep.hpp"
#include "tests/support/c_library.hpp"

namespace quillmere::testing {
namespace {

namespace golden = interpolation_golden;

const std::map<std::string, uint64_t>& recorded() {
    static const std::map<std::string, uint64_t> table = {
#include "tests/interpolation/golden_output_table.inc"
    };
    return table;
}

std::string hex(uint64_t v) {
    char text[19];
    std::snprintf(text, sizeof text, "0x%016" PRIx64, v);
    return text;
}

class InterpolationGolden : public ::testing::TestWithParam<double> {};

TEST_P(InterpolationGolden, EveryCaseHashesAsRecorded) {
    if (!kGlibc) {
        GTEST_SKIP() << "the hashes are of glibc's cosine; this C library's may differ";
    }
    const auto hashes = golden::sweep(GetParam());
    ASSERT_FALSE(hashes.empty());
    for (const golden::Hash& h : hashes) {
        const auto it = recorded().find(h.name);
        if (it == recorded().end()) {
            ADD_FAILURE() << "case " << h.name << " is not in the table";
            continue;
        }
        EXPECT_EQ(hex(h.value), hex(it->second)) << "case " << h.name << " changed its output";
    }
}

TEST(InterpolationGoldenTable, HoldsExactlyTheCasesOfTheSweep) {
    std::size_t cases = 0;
    for (double rate : golden::rates()) {
        for (const std::string& name : golden::names(rate)) {
            EXPECT_EQ(recorded().count(name), 1u) << "case " << name << " is not in the table";
            ++cases;
        }
    }
    EXPECT_EQ(cases, recorded().size());
}

INSTANTIATE_TEST_SUITE_P(Sweep, InterpolationGolden, ::testing::ValuesIn(golden::rates()),
                         [](const ::testing::TestParamInfo<double>& info) {
                             return "At" + std::to_string(static_cast<long>(info.param));
                         });

}  // namespace
}  // namespace quillmere::testing
