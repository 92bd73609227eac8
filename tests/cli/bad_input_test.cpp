// Every kind of bad input: a one-line message naming the file and the reason, a non-zero
// exit status, no output file (nor temporary file) left behind, and the input untouched.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <functional>

#include "render/preset.hpp"
#include "tests/cli/test_support.hpp"

namespace quillmere::testing {
namespace {

// Runs the quillmere binary once for each table entry, with a command line that must fail, and
// compares the folder before and after. A case's setup writes what it needs into a fresh temporary
// folder and returns the arguments; only then does the test record the listing and the bytes of
// the files, run the program and check status, streams and folder. That order matters, as the
// setup's own files would otherwise count as left behind. Messages are functions of the folder
// because its path is known only at run time.
struct BadCase {
    // Also the suffix of the test's name, so it must be unique in the table and a valid GoogleTest
    // name.
    const char* name;
    // Prepares files in the folder and returns the arguments.
    std::function<std::vector<std::string>(const TempDir&)> setup;
    // In the table, 2 goes with refused options, arguments and presets, and 1 with a failure over
    // a particular input or output file.
    int exitCode;
    std::function<std::string(const TempDir&)> message;  // expected inside the one line
    // Left at its default by the cases that fail without help; WriteFailure sets it to make the
    // disk write fail.
    RunLimits limits = {};
};

// Gives a case whose fault lies elsewhere a valid input, so that the failure cannot come from the
// audio.
void writeInput(const TempDir& dir, int64_t frames = 3000) {
    writeAudio(dir.path("in.wav"), testSignal(2, frames, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
}

// Writes a valid input and puts the options before the two paths: {"--format", "mp3"} becomes
// --format mp3, then in.wav, then `output`, both within the folder. The output itself is not
// created.
std::vector<std::string> toOutput(const TempDir& dir, const std::string& output,
                                  std::vector<std::string> options) {
    writeInput(dir);
    options.push_back(dir.path("in.wav"));
    options.push_back(dir.path(output));
    return options;
}

// For faults in the options themselves: the output name out.wav is a good one.
std::vector<std::string> plain(const TempDir& dir, std::vector<std::string> options) {
    return toOutput(dir, "out.wav", std::move(options));
}

// A chunk preset as the renderer saves it, with another plug-in ID and cut to `keep` bytes.
std::vector<unsigned char> fxpWithId(uint32_t id, std::size_t keep) {
    auto b = render::encodeFxp(kParamDefaults, "test");
    // Stores the ID most significant byte first in bytes 16 to 19: 0x41424344 becomes 'A', 'B',
    // 'C', 'D'.
    for (int i = 0; i < 4; ++i) b[16 + i] = (id >> (24 - 8 * i)) & 0xFF;
    // Only ever shortens. Without the minimum, a `keep` beyond the preset's size would pad it with
    // zeros.
    b.resize(std::min(b.size(), keep));
    return b;
}

// GoogleTest finds this through the argument's namespace and prints the case's name in place of
// the struct's raw bytes.
void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name;
}

class BadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadInput, FailsWithOneClearLineAndLeavesNothingBehind) {
    const BadCase& c = GetParam();
    TempDir dir;
    const auto args = c.setup(dir);
    const auto before = dir.list();
    std::vector<std::vector<unsigned char>> contents;
    for (const auto& name : before) {
        // A folder has no bytes to read (InputIsADirectory makes one). The empty entry stored for
        // it keeps contents[i] paired with before[i].
        const bool file = std::filesystem::is_regular_file(dir.path(name));
        contents.push_back(file ? readBytes(dir.path(name)) : std::vector<unsigned char>{});
    }

    const auto run = runQuillmere(dir, args, c.limits);
    EXPECT_EQ(run.exitCode, c.exitCode);
    const std::string expected = "quillmere: " + c.message(dir);
    // A search and not a comparison, so a case may leave off the end of the message. The newline
    // count that follows makes sure it is the only line.
    EXPECT_NE(run.err.find(expected), std::string::npos) << "stderr: " << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.out, "");
    // Nothing new in the folder, and every file there as it was.
    EXPECT_EQ(dir.list(), before);
    for (std::size_t i = 0; i < before.size(); ++i) {
        // A file that has vanished is passed over here, as the listing check above already reports
        // it.
        if (std::filesystem::is_regular_file(dir.path(before[i]))) {
            EXPECT_EQ(readBytes(dir.path(before[i])), contents[i]) << before[i] << " was touched";
        }
    }
}

std::function<std::string(const TempDir&)> text(std::string s) {
    // Captured by value, since the parameter is gone by the time the test calls the closure.
    return [s](const TempDir&) { return s; };
}

// For messages that open with the input's path, which is put in front of `reason` when the test
// runs.
std::function<std::string(const TempDir&)> aboutInput(std::string reason) {
    return [reason](const TempDir& dir) { return dir.path("in.wav") + ": " + reason; };
}

INSTANTIATE_TEST_SUITE_P(
    Renderer, BadInput,
    ::testing::Values(
        BadCase{"MissingInput",
                [](const TempDir& dir) {
                    // Nothing is written beforehand, so the input does not exist.
                    return std::vector<std::string>{dir.path("in.wav"), dir.path("out.wav")};
                },
                1, aboutInput("cannot open: No such file or directory")},
        BadCase{"InputIsADirectory",
                [](const TempDir& dir) {
                    std::filesystem::create_directory(dir.path("in.wav"));
                    return std::vector<std::string>{dir.path("in.wav"), dir.path("out.wav")};
                },
                1, aboutInput("cannot read: is a directory")},
        BadCase{"InputIsNotAudio",
                [](const TempDir& dir) {
                    // The file exists, opens and is not empty; only its content is wrong.
                    writeBytes(dir.path("in.wav"), std::vector<unsigned char>(500, 'x'));
                    return std::vector<std::string>{dir.path("in.wav"), dir.path("out.wav")};
                },
                1, aboutInput("not a readable audio file")},
        BadCase{"UnsupportedFormatName",
                [](const TempDir& dir) {
                    return plain(dir, {"--format", "mp3"});
                },
                2, text("--format: unsupported format 'mp3'")},
        BadCase{"UnsupportedSubtypeName",
                [](const TempDir& dir) {
                    return plain(dir, {"--subtype", "pcm12"});
                },
                2, text("--subtype: unsupported subtype 'pcm12'")},
        BadCase{"FormatCannotHoldSubtype",
                [](const TempDir& dir) {
                    // Extension and subtype are each valid alone and only the pair is refused. The
                    // status is 1 here, against 2 for an unknown subtype name.
                    return toOutput(dir, "out.flac", {"--subtype", "double"});
                },
                1, aboutInput("unsupported output format: flac cannot hold double")},
        BadCase{"OutputExtensionNamesNoWritableFormat",
                [](const TempDir& dir) { return toOutput(dir, "out.mp3", {}); }, 1,
                aboutInput("cannot tell the output format from the extension .mp3 (writable: "
                           "wav, aiff, flac, ogg, rf64, w64 or caf; or give --format)")},
        BadCase{"OutputWithoutExtension",
                [](const TempDir& dir) { return toOutput(dir, "out", {}); }, 1,
                aboutInput("cannot tell the output format from a name without an extension")},
        BadCase{"FormatContradictsTheExtension",
                [](const TempDir& dir) {
                    return toOutput(dir, "out.wav", {"--format", "flac"});
                },
                1,
                [](const TempDir& dir) {
                    return dir.path("in.wav") + ": --format flac contradicts the extension of " +
                           dir.path("out.wav");
                }},
        BadCase{"OutputIsTheInput",
                [](const TempDir& dir) {
                    writeInput(dir);
                    // The same file under another spelling, which a plain comparison of the two
                    // path strings would miss.
                    return std::vector<std::string>{dir.path("in.wav"), dir.path("./in.wav")};
                },
                1,
                [](const TempDir& dir) {
                    return dir.path("in.wav") + ": output " + dir.path("./in.wav") +
                           " is the input file itself";
                }},
        BadCase{
            "OutputDirectoryMissing",
            [](const TempDir& dir) {
                writeInput(dir);
                return std::vector<std::string>{dir.path("in.wav"), dir.path("nowhere/out.wav")};
            },
            1,
            [](const TempDir& dir) {
                return dir.path("in.wav") + ": output directory " + dir.path("nowhere") +
                       " does not exist";
            }},
        BadCase{
            "BatchDirectoryMissing",
            [](const TempDir& dir) {
                writeInput(dir);
                // A missing folder given with -o ends with status 2, unlike the missing folder of
                // a single output above, which ends with 1.
                return std::vector<std::string>{"-o", dir.path("nowhere"), dir.path("in.wav")};
            },
            2,
            [](const TempDir& dir) { return "-o " + dir.path("nowhere") + ": no such directory"; }},
        BadCase{"ParameterOutOfRange",
                [](const TempDir& dir) {
                    return plain(dir, {"--filter", "1.5"});
                },
                2, text("--filter: 1.5 is out of range 0 ... 1")},
        BadCase{"ParameterNegative", [](const TempDir& dir) { return plain(dir, {"--mix=-0.1"}); },
                2, text("--mix: -0.1 is out of range 0 ... 1")},
        BadCase{"ParameterNotANumber",
                [](const TempDir& dir) {
                    return plain(dir, {"--window", "half"});
                },
                2, text("--window: 'half' is not a number")},
        BadCase{"ParameterNaN",
                [](const TempDir& dir) {
                    // Number parsers such as strtod accept "nan", and no comparison with a NaN
                    // holds, so a range check written as "below 0 or above 1" would let it
                    // through.
                    return plain(dir, {"--surface", "nan"});
                },
                2, text("--surface: 'nan' is not a number")},
        BadCase{"UnknownOption",
                [](const TempDir& dir) {
                    return plain(dir, {"--gain", "2"});
                },
                2, text("unknown option '--gain'")},
        BadCase{"MissingOutput",
                [](const TempDir& dir) {
                    writeInput(dir);
                    return std::vector<std::string>{dir.path("in.wav")};
                },
                2, text("missing OUTPUT (or -o DIR)")},
        BadCase{"TruncatedPreset",
                [](const TempDir& dir) {
                    // The ID is the 'qlmr' the program expects, so the cut to 40 bytes is the only
                    // fault.
                    writeBytes(dir.path("p.fxp"), fxpWithId(0x716C6D72, 40));
                    return plain(dir, {"--preset", dir.path("p.fxp")});
                },
                2, [](const TempDir& dir) { return dir.path("p.fxp") + ": truncated preset"; }},
        BadCase{
            "ShortRawPreset",
            [](const TempDir& dir) {
                // Not an fxp file, so this covers the length check for a bare chunk; the message
                // gives the size found.
                writeBytes(dir.path("p.bin"), std::vector<unsigned char>(12, 0));
                return plain(dir, {"--preset", dir.path("p.bin")});
            },
            2,
            [](const TempDir& dir) { return dir.path("p.bin") + ": truncated preset: 12 bytes"; }},
        BadCase{"PresetForAnotherPlugin",
                [](const TempDir& dir) {
                    // A `keep` of 1000 is more than the preset holds, so it stays whole and only
                    // the ID is wrong.
                    writeBytes(dir.path("p.fxp"), fxpWithId(0x41424344, 1000));
                    return plain(dir, {"--preset", dir.path("p.fxp")});
                },
                2,
                [](const TempDir& dir) {
                    return dir.path("p.fxp") + ": preset is for plug-in ID 'ABCD', not 'qlmr'";
                }},
        BadCase{"SavePresetIntoMissingDirectory",
                [](const TempDir& dir) {
                    // No audio files are named: saving a preset is a command in its own right.
                    return std::vector<std::string>{"--save-preset", dir.path("nowhere/p.fxp")};
                },
                1,
                [](const TempDir& dir) {
                    return "--save-preset " + dir.path("nowhere/p.fxp") + ": output directory " +
                           dir.path("nowhere") + " does not exist";
                }},
        BadCase{"MissingPreset",
                [](const TempDir& dir) {
                    return plain(dir, {"--preset", dir.path("none.fxp")});
                },
                2,
                [](const TempDir& dir) { return dir.path("none.fxp") + ": cannot open preset"; }},
        BadCase{"WriteFailure",
                [](const TempDir& dir) {
                    // As doubles the output needs 2 * 100000 * 8 = 1600000 bytes, far beyond the
                    // limit of 262144, so writing fails partway. The usual 3000 frames would need
                    // about 48000 bytes and fit.
                    writeAudio(dir.path("in.wav"),
                               testSignal(2, 100000, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
                    return std::vector<std::string>{"--subtype", "double", dir.path("in.wav"),
                                                    dir.path("out.wav")};
                },
                1, aboutInput("write failed: File too large"),
                RunLimits{.fileSizeLimit = 256 * 1024}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillmere::testing
