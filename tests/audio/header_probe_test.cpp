// The child process a header is first read in: what its end says about the file, and that
// it is gone when the probe returns.
#include "header_probe.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

namespace quillmere::audio {
namespace {

struct ProbeCase {
    const char* name;
    std::function<bool()> open;
    std::optional<std::string> verdict;
};

void PrintTo(const ProbeCase& c, std::ostream* os) {
    *os << c.name;
}

class HeaderProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(HeaderProbe, FailsOnlyAHeaderThatStallsOrCrashesTheReader) {
    const ProbeCase& c = GetParam();
    EXPECT_EQ(probeInChild(c.open, std::chrono::milliseconds(200)), c.verdict);
    // Killed if need be, and reaped: no child is left behind.
    int status = 0;
    errno = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

INSTANTIATE_TEST_SUITE_P(
    Child, HeaderProbe,
    ::testing::Values(ProbeCase{"Opens", [] { return true; }, std::nullopt},
                      // The file is then opened again here, and that open says what is wrong.
                      ProbeCase{"Refuses", [] { return false; }, std::nullopt},
                      ProbeCase{"NeverFinishes",
                                [] {
                                    for (;;) ::pause();
                                    return true;
                                },
                                "libsndfile did not finish reading the header within 0.2 s"},
                      ProbeCase{"Crashes",
                                [] {
                                    std::abort();
                                    return true;
                                },
                                "libsndfile was ended by signal 6 (Aborted) reading the header"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillmere::audio
