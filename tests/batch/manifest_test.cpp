// Manifest parsing (lines, tabs, comments, relative paths) and the checks of its paths.
#include "batch/manifest.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/cli/test_support.hpp"

namespace quillmere::testing {
namespace {

using namespace quillmere::batch;

// One byte is enough, since the manifest checks look at paths and file types and not at the audio.
void touch(const std::string& path) {
    std::ofstream(path) << "x";
}

// Parses with no base folder and under the name "m.tsv", which then starts each message. The
// entries are dropped; only the problems matter to the callers.
std::vector<std::string> parseProblems(const std::string& text) {
    std::vector<std::string> problems;
    parseManifest(text, "", "m.tsv", problems);
    return problems;
}

TEST(ManifestParse, JobsCommentsBlankLinesAndCrlf) {
    std::vector<std::string> problems;
    const auto entries = parseManifest(
        "# transfers of box 12\n"
        "a.wav\tout/a.wav\n"
        "\n"
        "   \t \r\n"
        "sub dir/b c.flac\t/abs/b.flac\r\n"
        "#c.wav\tskipped.wav\n"
        "d.wav\td out.wav",
        "/data/box", "m.tsv", problems);
    // The streamed part is evaluated only if the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(problems.empty()) << problems.front();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].line, 2);
    EXPECT_EQ(entries[0].index, 1);
    EXPECT_EQ(entries[0].input, "/data/box/a.wav");
    EXPECT_EQ(entries[0].output, "/data/box/out/a.wav");
    EXPECT_EQ(entries[1].line, 5);
    EXPECT_EQ(entries[1].index, 2);
    EXPECT_EQ(entries[1].input, "/data/box/sub dir/b c.flac");
    EXPECT_EQ(entries[1].output, "/abs/b.flac");  // absolute paths stay as they are
    EXPECT_EQ(entries[2].line, 7);
    EXPECT_EQ(entries[2].index, 3);
    EXPECT_EQ(entries[2].output, "/data/box/d out.wav");
}

TEST(ManifestParse, ManifestInTheWorkingFolderKeepsRelativePaths) {
    std::vector<std::string> problems;
    const auto entries = parseManifest("a.wav\tb.wav\n", "", "m.tsv", problems);
    ASSERT_EQ(entries.size(), 1u);
    // An empty base folder must add nothing, not even a slash, which would turn the name into an
    // absolute path.
    EXPECT_EQ(entries[0].input, "a.wav");
    EXPECT_EQ(entries[0].output, "b.wav");
}

struct BadLine {
    std::string text;
    const char* problem;
};

void PrintTo(const BadLine& line, std::ostream* os) {
    *os << ::testing::PrintToString(line.text);
}

class ManifestBadLine : public ::testing::TestWithParam<BadLine> {};

TEST_P(ManifestBadLine, IsNamedWithItsLineNumber) {
    const auto problems = parseProblems("ok.wav\tout.wav\n" + GetParam().text);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], std::string("m.tsv:2: ") + GetParam().problem);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ManifestBadLine,
    ::testing::Values(
        BadLine{"in.wav out.wav\n", "expected INPUT<TAB>OUTPUT, found no tab"},
        BadLine{"in.wav\tout.wav\textra\n", "more than one tab (expected INPUT<TAB>OUTPUT)"},
        BadLine{"\tout.wav\n", "empty INPUT"}, BadLine{"in.wav\t\n", "empty OUTPUT"},
        BadLine{"in.wav\t\r\n", "empty OUTPUT"},
        BadLine{"-\tout.wav\n", "'-' (a standard stream) cannot be a manifest's file; write ./-"},
        BadLine{"in.wav\t-\n", "'-' (a standard stream) cannot be a manifest's file; write ./-"},
        // The checks would see the whole name, the system calls the name cut at the NUL.
        BadLine{std::string("in.wav\tout.wav") + '\0' + ".quillmere.json\n",
                "a control character (byte 0x00) in a path"},
        BadLine{"in\x1b[2J.wav\tout.wav\n", "a control character (byte 0x1b) in a path"},
        BadLine{"in.wav\tout\r.wav\n", "a control character (byte 0x0d) in a path"},
        BadLine{"in.wav\tout.wav\x7f\n", "a control character (byte 0x7f) in a path"}));

TEST(ManifestParse, EveryBadLineIsReported) {
    const auto problems = parseProblems("a\n\tb\nc\td\ne\t\n");
    ASSERT_EQ(problems.size(), 3u);
    EXPECT_TRUE(problems[0].starts_with("m.tsv:1: "));
    EXPECT_TRUE(problems[1].starts_with("m.tsv:2: "));
    EXPECT_TRUE(problems[2].starts_with("m.tsv:4: "));
}

// Gives each test two inputs, a.wav and b.wav, and an empty folder out, all beside the manifest.
// Tests of path problems build on these and add their own files.
class ManifestPaths : public ::testing::Test {
  protected:
    void SetUp() override {
        touch(dir.path("a.wav"));
        touch(dir.path("b.wav"));
        ::mkdir(dir.path("out").c_str(), 0755);
    }

    std::vector<std::string> check(const std::string& text) {
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before loadManifest reads it.
        std::ofstream(dir.path("m.tsv")) << text;
        try {
            loadManifest(dir.path("m.tsv"));
        } catch (const ManifestError& e) {
            return e.problems();
        }
        // Loading succeeded; an empty list therefore means a good manifest.
        return {};
    }

    // The prefix of a message about a line. loadManifest is given the full path here, so its
    // messages carry it too.
    std::string at(int line) const { return dir.path("m.tsv") + ":" + std::to_string(line) + ": "; }

    TempDir dir;
};

TEST_F(ManifestPaths, AGoodManifestLoads) {
    std::ofstream(dir.path("m.tsv")) << "a.wav\tout/a.wav\nb.wav\tout/b.wav\n";
    const Manifest manifest = loadManifest(dir.path("m.tsv"));
    ASSERT_EQ(manifest.entries.size(), 2u);
    // Relative names are resolved against the manifest's folder, not the folder the test runs in.
    EXPECT_EQ(manifest.entries[1].input, dir.path("b.wav"));
    EXPECT_EQ(manifest.entries[1].output, dir.path("out/b.wav"));
}

TEST_F(ManifestPaths, MissingInputOutputFolderAndFolders) {
    // Each line breaks a different rule, and the answer must list all four in line order: one bad
    // path does not hide the next.
    EXPECT_EQ(check("missing.wav\tout/x.wav\n"
                    "a.wav\tnowhere/x.wav\n"
                    "out\tout/y.wav\n"
                    "b.wav\tout\n"),
              (std::vector<std::string>{
                  at(1) + "input " + dir.path("missing.wav") + ": no such file",
                  at(2) + "output directory " + dir.path("nowhere") + " does not exist",
                  at(3) + "input " + dir.path("out") + " is a directory",
                  at(4) + "output " + dir.path("out") + " is a directory"}));
}

TEST_F(ManifestPaths, DuplicateOutputsByNameAndByIdentity) {
    // The same file spelled three ways: plainly, through "." and through a symlinked folder.
    ASSERT_EQ(::symlink("out", dir.path("link").c_str()), 0);
    touch(dir.path("out/exists.wav"));
    EXPECT_EQ(check("a.wav\tout/new.wav\n"
                    "b.wav\tout/./new.wav\n"
                    "a.wav\tout/exists.wav\n"
                    "b.wav\tlink/exists.wav\n"),
              (std::vector<std::string>{
                  at(2) + "output " + dir.path("out/./new.wav") + " is also written by line 1",
                  at(4) + "output " + dir.path("link/exists.wav") + " is also written by line 3"}));
}

TEST_F(ManifestPaths, OutputThatIsAnInputOfAnyLine) {
    // A hard link has a different name but is the same file, so comparing path text cannot find
    // it.
    ASSERT_EQ(::link(dir.path("b.wav").c_str(), dir.path("hard.wav").c_str()), 0);
    EXPECT_EQ(check("a.wav\tout/a.wav\n"
                    "b.wav\t./b.wav\n"
                    "out/../a.wav\tout/z.wav\n"
                    "a.wav\thard.wav\n"),
              (std::vector<std::string>{
                  at(2) + "output " + dir.path("./b.wav") + " is this line's input",
                  at(4) + "output " + dir.path("hard.wav") + " is the input of line 2",
                  at(4) + "output " + dir.path("hard.wav") + " is also written by line 2"}));
}

TEST_F(ManifestPaths, LaterLinesInputIsAlsoCaught) {
    // Line 1 would overwrite what line 2 still has to read.
    touch(dir.path("out/a.wav"));
    // Finding this needs the inputs of all lines before the outputs are judged; a single pass from
    // the top would miss it.
    EXPECT_EQ(check("a.wav\tout/a.wav\nout/a.wav\tout/b.wav\n"),
              (std::vector<std::string>{at(1) + "output " + dir.path("out/a.wav") +
                                        " is the input of line 2"}));
}

TEST_F(ManifestPaths, RecordsAndReportsBesideEachOutputAreCheckedToo) {
    touch(dir.path("out/a.wav.rec"));
    std::ofstream(dir.path("m.tsv")) << "a.wav\tout/a.wav\n"
                                        "out/a.wav.rec\tout/c.wav\n"
                                        "b.wav\tout/b.wav.csv\n"
                                        "a.wav\tout/b.wav\n";
    std::vector<std::string> problems;
    // check() loads without suffixes, so the loading is spelled out here.
    try {
        loadManifest(dir.path("m.tsv"), {".rec", ".csv"});
    } catch (const ManifestError& e) {
        problems = e.problems();
    }
    EXPECT_EQ(problems,
              (std::vector<std::string>{
                  at(1) + "output's " + dir.path("out/a.wav.rec") + " is the input of line 2",
                  at(4) + "output's " + dir.path("out/b.wav.csv") + " is also written by line 3"}));
}

TEST_F(ManifestPaths, OutputsMustBeRegularFiles) {
    // A stream could not be hashed for its record, nor resumed.
    ASSERT_EQ(::mkfifo(dir.path("out/pipe").c_str(), 0600), 0);
    EXPECT_EQ(check("a.wav\tout/pipe\n"),
              (std::vector<std::string>{at(1) + "output " + dir.path("out/pipe") +
                                        " is not a regular file"}));
}

TEST_F(ManifestPaths, EmptyOrUnreadableManifest) {
    // A manifest of comments alone is an error too. It concerns the whole file, so its message has
    // no line number.
    EXPECT_EQ(check("# nothing yet\n"),
              (std::vector<std::string>{dir.path("m.tsv") + ": no jobs in the manifest"}));
    EXPECT_THROW(loadManifest(dir.path("none.tsv")), ManifestError);
    // A folder can be named but not read as a manifest; it must raise the same error type as a
    // missing file.
    EXPECT_THROW(loadManifest(dir.path("out")), ManifestError);
}

// A manifest that never ends (or is not one) is read only up to its limit.
TEST(ManifestLoad, EndlessManifestIsRefusedAtItsLimit) {
    try {
        loadManifest("/dev/zero");
        ADD_FAILURE() << "/dev/zero loaded";
    } catch (const ManifestError& e) {
        EXPECT_EQ(std::string(e.what()), "/dev/zero: larger than 64 MiB, not a manifest");
    }
}

}  // namespace
}  // namespace quillmere::testing
