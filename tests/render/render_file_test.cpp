// A render replaces a file only with the whole input as it was opened: an input cut short,
// grown or rewritten while it is read fails the render and replaces nothing, and a short
// input never replaces a file that exists. The input is changed from the progress callback,
// which the one-thread render calls between stretches, so each case is exact.
#include "render/render_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "audio/file_error.hpp"
#include "tests/support/temp_dir.hpp"

namespace quillmere::render {
namespace {

using quillmere::testing::TempDir;
constexpr int64_t kFrames = 20000;

void writeWav(const std::string& path, int64_t frames) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    std::vector<double> samples(static_cast<std::size_t>(frames) * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.25 * std::sin(0.01 * i);
    sf_writef_double(file, samples.data(), frames);
    sf_close(file);
}

std::vector<char> bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What happens to the input once the render has written its first stretch.
using Change = std::function<void(const std::string& input)>;

struct ChangeCase {
    const char* name;
    Change change;
    bool outputExists;
    const char* message;  // inside the error; "" when the render succeeds
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.name << (c.outputExists ? " over an existing output" : " to a new output");
}

void truncateTo(const std::string& path, off_t size) {
    ASSERT_EQ(::truncate(path.c_str(), size), 0);
}

class InputWhileRead : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(InputWhileRead, ChangesFailTheRenderAndReplaceNothing) {
    const ChangeCase& c = GetParam();
    TempDir dir;
    const std::string input = dir.path("in.wav"), output = dir.path("out.wav");
    writeWav(input, kFrames);
    if (c.outputExists) writeWav(output, 100);
    const auto before = bytesOf(output);
    bool changed = false;
    const ProgressCallback progress = [&](int64_t, std::optional<int64_t>, int) {
        if (!changed && c.change) c.change(input);
        changed = true;
    };
    RenderSettings settings;
    settings.findRegions = false;
    const auto render = [&] {
        renderFile(input, audio::inspectOutput(output), {}, settings, nullptr, progress);
    };
    if (*c.message == '\0') {
        EXPECT_NO_THROW(render());
        return;
    }
    try {
        render();
        ADD_FAILURE() << "the render succeeded";
    } catch (const audio::FileError& e) {
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_EQ(bytesOf(output), before) << "the output was touched";
    EXPECT_EQ(dir.list(), std::vector<std::string>(
                              c.outputExists ? std::vector<std::string>{"in.wav", "out.wav"}
                                             : std::vector<std::string>{"in.wav"}));
}

const Change kLinkAndChmod = [](const std::string& in) {
    ASSERT_EQ(::link(in.c_str(), (in + ".link").c_str()), 0);
    ASSERT_EQ(::chmod(in.c_str(), 0444), 0);
};
const Change kCut = [](const std::string& in) { truncateTo(in, 44 + 4 * 5000); };
const Change kGrow = [](const std::string& in) {
    std::ofstream(in, std::ios::binary | std::ios::app) << std::string(4000, 'x');
};
const Change kRewrite = [](const std::string& in) {
    const int fd = ::open(in.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::vector<char> noise(4 * 8000, 0x55);
    ASSERT_EQ(::pwrite(fd, noise.data(), noise.size(), 44 + 4 * 10000),
              static_cast<ssize_t>(noise.size()));
    ::close(fd);
};

INSTANTIATE_TEST_SUITE_P(
    RenderFile, InputWhileRead,
    ::testing::Values(
        ChangeCase{"Unchanged", nullptr, true, ""},
        // A new link or mode moves only the change time: the bytes read are the same.
        ChangeCase{"LinkedAndMadeReadOnly", kLinkAndChmod, true, ""},
        ChangeCase{"CutShort", kCut, true, "the input changed while it was read"},
        ChangeCase{"CutShortNew", kCut, false, "the input changed while it was read"},
        ChangeCase{"Grown", kGrow, true, "the input changed while it was read"},
        ChangeCase{"Rewritten", kRewrite, true, "the input changed while it was read"},
        ChangeCase{"RewrittenNew", kRewrite, false, "the input changed while it was read"}),
    [](const auto& info) { return std::string(info.param.name); });

// An input already short when the render starts (a WAV whose transfer stopped early): a new
// output takes what there is (the caller warns and fails the job); an existing file is kept.
TEST(ShortInput, NeverReplacesAnExistingFile) {
    TempDir dir;
    const std::string input = dir.path("in.wav"), output = dir.path("out.wav");
    writeWav(input, kFrames);
    truncateTo(input, 44 + 4 * 5000);
    writeWav(output, 100);
    const auto before = bytesOf(output);
    RenderSettings settings;
    try {
        renderFile(input, audio::inspectOutput(output), {}, settings, nullptr, {});
        ADD_FAILURE() << "the short input replaced the output";
    } catch (const audio::FileError& e) {
        EXPECT_NE(std::string(e.what()).find("the input ended after 5000 frames, its header "
                                             "announces 20000; " +
                                             output + " is left as it was"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(bytesOf(output), before);
    const FileRender fresh =
        renderFile(input, audio::inspectOutput(dir.path("new.wav")), {}, settings, nullptr, {});
    EXPECT_TRUE(fresh.stats.endedEarly());
    EXPECT_EQ(fresh.stats.written, 5000);
}

}  // namespace
}  // namespace quillmere::render
