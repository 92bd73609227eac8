// The golden record of the sound: every case of the sweep in golden_sweep.cpp must hash to
// the value recorded in golden_output_table.inc. A failure names the case (routine, rate,
// input, parameter set) whose output bits changed.
//
// The table holds for glibc (x86-64 and aarch64 Linux). Its noise seeds are
// kFirstInstanceSeeds, the states glibc's rand gives the first plug-in instance of a process
// (EngineConstruction checks that), so a plug-in loaded into a host sounds as recorded here;
// and the engine's pow, sin, frexp and ldexp are glibc's libm, whose results the hashes
// record. Another C library may differ in the last bit of a pow or sin: on Windows
// (mingw-w64's libm) only the 32-bit routine's cases hold, whose output is rounded to float
// before any such difference shows; the others are skipped there.
//
// Regenerate the table only when a change of the sound is intended, and say so in the
// commit:
//   cmake --build build/dev --target golden_output_table
//   build/dev/tests/engine/golden_output_table > tests/engine/golden_output_table.inc
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <map>
#include <string>

#include "tests/engine/golden_sweep.hpp"
#include "tests/support/c_library.hpp"

namespace quillmere::testing {
namespace {

const std::map<std::string, uint64_t>& recorded() {
    static const std::map<std::string, uint64_t> table = {
#include "tests/engine/golden_output_table.inc"
    };
    return table;
}

std::string hex(uint64_t v) {
    char text[19];
    std::snprintf(text, sizeof text, "0x%016" PRIx64, v);
    return text;
}

struct SweepPoint {
    std::string routine;
    float rate;
};

void PrintTo(const SweepPoint& p, std::ostream* os) {
    *os << p.routine << " at " << p.rate << " Hz";
}

class GoldenOutput : public ::testing::TestWithParam<SweepPoint> {};

TEST_P(GoldenOutput, EveryCaseHashesAsRecorded) {
    if (!kGlibc && GetParam().routine != "float") {
        GTEST_SKIP() << "the 64-bit results are glibc's; this C library's pow and sin differ";
    }
    const auto hashes = golden::sweep(GetParam().routine, GetParam().rate);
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

std::vector<SweepPoint> sweepPoints() {
    std::vector<SweepPoint> points;
    for (const auto& routine : golden::routines()) {
        for (float rate : golden::rates()) points.push_back({routine, rate});
    }
    return points;
}

TEST(GoldenOutputTable, HoldsExactlyTheCasesOfTheSweep) {
    std::size_t cases = 0;
    for (const SweepPoint& p : sweepPoints()) cases += golden::sweep(p.routine, p.rate).size();
    EXPECT_EQ(cases, recorded().size());
}

INSTANTIATE_TEST_SUITE_P(Sweep, GoldenOutput, ::testing::ValuesIn(sweepPoints()),
                         [](const ::testing::TestParamInfo<SweepPoint>& info) {
                             std::string name = info.param.routine + "_" +
                                                std::to_string(static_cast<long>(info.param.rate));
                             for (char& c : name) {
                                 if (c == '+') c = '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace quillmere::testing
