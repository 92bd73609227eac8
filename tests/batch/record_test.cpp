// File digests and completion records: what they hold, how they read back, and every way a
// record stops vouching for its output.
#include "batch/record.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "batch/digest.hpp"
#include "tests/cli/test_support.hpp"

namespace quillmere::testing {
namespace {

using namespace quillmere::batch;

// Opens with truncation, so writing a path again replaces the file, as the tests do to change an
// input or output. Binary mode keeps the length equal to text.size().
void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Distinct bytes, so that a hash over the wrong span differs.
std::string pattern(std::size_t size, unsigned seed = 1) {
    std::string bytes(size, '\0');
    uint32_t x = seed;
    for (auto& b : bytes) {
        // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same bytes on each run and
        // another seed gives other bytes of the same length.
        x = x * 1664525u + 1013904223u;
        // Takes the top byte: in a generator of this kind the lowest byte repeats after at most
        // 256 steps, which could make two different spans look alike.
        b = static_cast<char>(x >> 24);
    }
    return bytes;
}

// Compares with the published digests of the empty message and of "abc", so the later tests can
// use sha256Hex as their yardstick.
TEST(Digest, KnownSha256Values) {
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Two measures of a file are checked: digestFile hashes every byte, while fingerprintInput hashes
// the first and last kFingerprintSpan bytes and adds the size and modification time.
TEST(Digest, WholeFileAndFingerprint) {
    TempDir dir;
    // The extra 17 bytes keep the size off a multiple of the span, so a tail taken from a block
    // boundary instead of from the end would give another hash.
    const std::string big = pattern(3 * kFingerprintSpan + 17);
    writeText(dir.path("big"), big);
    const FileDigest digest = digestFile(dir.path("big"));
    EXPECT_EQ(digest.size, static_cast<int64_t>(big.size()));
    EXPECT_EQ(digest.sha256, sha256Hex(big));

    const InputFingerprint print = fingerprintInput(dir.path("big"));
    EXPECT_EQ(print.size, static_cast<int64_t>(big.size()));
    // Head and tail are hashed as one message, head first, and not as two separate digests.
    EXPECT_EQ(print.headTailSha256, sha256Hex(big.substr(0, kFingerprintSpan) +
                                              big.substr(big.size() - kFingerprintSpan)));
    struct stat st {};
    ASSERT_EQ(::stat(dir.path("big").c_str(), &st), 0);
    // Seconds and nanoseconds joined in one 64-bit count: 2 s and 5 ns give 2000000005.
    EXPECT_EQ(print.mtimeNs, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec);

    // Shorter than two spans: every byte once.
    const std::string small = pattern(kFingerprintSpan + 5, 2);
    // With span + 5 bytes, a head and a tail of a full span would overlap by span - 5 bytes. Those
    // must not be hashed twice, so the result equals the hash of the whole file.
    writeText(dir.path("small"), small);
    EXPECT_EQ(fingerprintInput(dir.path("small")).headTailSha256, sha256Hex(small));
    writeText(dir.path("empty"), "");
    EXPECT_EQ(fingerprintInput(dir.path("empty")).headTailSha256, sha256Hex(""));
    // A file that cannot be opened throws; it does not yield the digest of empty content.
    EXPECT_THROW(fingerprintInput(dir.path("none")), std::runtime_error);
    EXPECT_THROW(digestFile(dir.path("none")), std::runtime_error);
}

// Fixes what the fingerprint gives up for speed on large inputs: with three spans, the middle one
// is never hashed.
TEST(Digest, FingerprintSeesChangesAtEitherEndButNotInTheMiddle) {
    TempDir dir;
    const std::string bytes = pattern(3 * kFingerprintSpan);
    writeText(dir.path("f"), bytes);
    const std::string before = fingerprintInput(dir.path("f")).headTailSha256;
    // The first byte, the last byte, and the last byte of the head. The third catches a head that
    // is read one byte short.
    for (const std::size_t at :
         {std::size_t{0}, bytes.size() - 1, std::size_t(kFingerprintSpan) - 1}) {
        std::string changed = bytes;
        // Flipping a single bit keeps the size, so only the hash can show the change.
        changed[at] ^= 1;
        writeText(dir.path("f"), changed);
        EXPECT_NE(fingerprintInput(dir.path("f")).headTailSha256, before) << "byte " << at;
    }
    std::string middle = bytes;
    middle[kFingerprintSpan + 10] ^= 1;  // the span no hash covers; size and time still do
    writeText(dir.path("f"), middle);
    EXPECT_EQ(fingerprintInput(dir.path("f")).headTailSha256, before);
}

// Holds a real input and output, so make() can describe files that exist. The members are public
// because the lambdas in the case tables below are not part of the class and change the files
// through it.
class Records : public ::testing::Test {
  public:
    void SetUp() override {
        input = dir.path("in.wav");
        output = dir.path("out.wav");
        writeText(input, pattern(5000));
        writeText(output, pattern(3000, 7));
        // The filter value has more digits than a float can tell apart from 0.3, so it shows
        // whether numbers are written and compared as full doubles.
        settings = {{"filter", 0.30000001192092896}, {"precision", 64}, {"format", "wav"}};
    }

    // Reads the files as they are at the time of the call. A test that wants a stale record
    // therefore calls make() first and changes the file afterwards.
    CompletionRecord make() const {
        CompletionRecord r;
        r.version = "1.0.0";
        r.input = absolutePath(input);
        r.inputFingerprint = fingerprintInput(input);
        r.settings = settings;
        r.output = absolutePath(output);
        r.outputDigest = digestFile(output);
        r.frames = 750;
        r.manifest = dir.path("m.tsv");
        r.line = 4;
        r.summary = {{"regions", 3}, {"change_peak", 0.125}};
        r.report = "out.wav.csv";
        // The size 12 is the length of "file,channel". No such report is written; reading a record
        // back checks the form of these fields and does not open the report.
        r.reportDigest = FileDigest{12, sha256Hex("file,channel")};
        r.replaces = describeFile(input);
        return r;
    }

    void save(const CompletionRecord& r) const { writeText(recordPath(output), recordText(r)); }
    // What a run would ask for now: the same version, input and settings as in make(), so the two
    // match until a test alters one side.
    Expected expected() const { return {"1.0.0", input, settings}; }

    TempDir dir;
    std::string input, output;
    nlohmann::json settings;
};

// Goes through the file and not just the text: save() writes beside the output, and readRecord
// finds the record from the output's path alone.
TEST_F(Records, ReadBackAsWritten) {
    const CompletionRecord r = make();
    save(r);
    EXPECT_EQ(recordPath(output), output + ".quillmere.json");
    std::string why;
    const auto back = readRecord(output, &why);
    // Stops here on failure, as the lines below dereference the result.
    ASSERT_TRUE(back) << why;
    EXPECT_EQ(back->version, r.version);
    EXPECT_EQ(back->input, r.input);
    EXPECT_EQ(back->inputFingerprint.size, 5000);
    EXPECT_EQ(back->inputFingerprint.mtimeNs, r.inputFingerprint.mtimeNs);
    EXPECT_EQ(back->inputFingerprint.headTailSha256, r.inputFingerprint.headTailSha256);
    EXPECT_EQ(back->settings, settings);  // floats survive the text exactly
    EXPECT_EQ(back->outputDigest.sha256, r.outputDigest.sha256);
    EXPECT_EQ(back->frames, 750);
    EXPECT_EQ(back->manifest, r.manifest);
    EXPECT_EQ(back->line, 4);
    EXPECT_EQ(back->summary, r.summary);
    EXPECT_EQ(back->report, r.report);
    ASSERT_TRUE(back->reportDigest);
    EXPECT_EQ(back->reportDigest->size, 12);
    EXPECT_EQ(back->reportDigest->sha256, r.reportDigest->sha256);
    ASSERT_TRUE(r.replaces);
    EXPECT_EQ(back->replaces, r.replaces);
    EXPECT_EQ(back->replaces->size, 5000);
    // Writing the parsed record again must give the same text, which also covers the fields not
    // compared one by one above.
    EXPECT_EQ(recordText(*back), recordText(r));
    // No value means no mismatch: with files and expectations untouched, the record vouches for
    // the output.
    EXPECT_FALSE(recordMismatch(*back, expected(), output));
}

// A record names its report by a plain name beside itself, with the report's digest: a
// path elsewhere (or a device) is never read on a record's word.
class RecordReportName : public Records, public ::testing::WithParamInterface<const char*> {};

// recordText is given the bad name as it is, so the refusal is expected when the record is read,
// not when it is written.
TEST_P(RecordReportName, ThatIsNotAPlainNameMakesTheRecordInvalid) {
    CompletionRecord r = make();
    r.report = GetParam();
    save(r);
    std::string why;
    EXPECT_FALSE(readRecord(output, &why));
    EXPECT_NE(why.find("its report is not a file name beside it"), std::string::npos) << why;
}

// "." and ".." hold no slash and still name folders, so looking for a slash alone would let them
// pass. The empty name is refused as well, and so is a path that only leads down into a subfolder.
INSTANTIATE_TEST_SUITE_P(Names, RecordReportName,
                         ::testing::Values("../../../etc/passwd", "/dev/zero", "..", ".", "",
                                           "sub/out.wav.csv"));

// A report's name without its digest could not be checked against the file, so the whole record is
// refused and the reason names the absent field.
TEST_F(Records, ReportWithoutItsDigestMakesTheRecordInvalid) {
    CompletionRecord r = make();
    r.reportDigest.reset();
    save(r);
    std::string why;
    EXPECT_FALSE(readRecord(output, &why));
    EXPECT_NE(why.find("report_digest"), std::string::npos) << why;
}

// None of these cases may throw: readRecord returns nothing and puts the reason in `why`, with
// different wording for no record at all and for one that cannot be used.
TEST_F(Records, MissingOrDamagedRecordIsNoRecord) {
    std::string why;
    EXPECT_FALSE(readRecord(output, &why));
    EXPECT_EQ(why, "it has no completion record " + recordPath(output));
    std::string text = recordText(make());
    writeText(recordPath(output), text.substr(0, text.size() / 2));  // cut short by a crash
    EXPECT_FALSE(readRecord(output, &why));
    EXPECT_TRUE(why.starts_with("its completion record " + recordPath(output) + " is not valid"))
        << why;
    // Valid JSON, but of another kind.
    writeText(recordPath(output), "{\"kind\": \"something else\"}");
    EXPECT_FALSE(readRecord(output, &why));
    // The right kind and format with all other fields absent: passing the first two checks must
    // not be enough.
    writeText(recordPath(output),
              "{\"kind\": \"quillmere completion record\", \"record_format\": 1}");
    EXPECT_FALSE(readRecord(output, &why));
}

// One way for a record to stop matching. `change` may alter the files through the fixture, the
// record, or what is expected; `reason` is the full text recordMismatch must return.
struct Staleness {
    const char* name;
    std::function<void(Records&, CompletionRecord&, Expected&)> change;
    const char* reason;
};

void PrintTo(const Staleness& staleness, std::ostream* os) {
    *os << staleness.name;
}

class RecordMismatch : public Records, public ::testing::WithParamInterface<Staleness> {};

// The record is made while everything still agrees, then one thing is changed. It is passed in
// directly and never saved, so only the comparison is under test, not the parsing.
TEST_P(RecordMismatch, IsNamed) {
    CompletionRecord r = make();
    Expected e = expected();
    GetParam().change(*this, r, e);
    const auto why = recordMismatch(r, e, output);
    // An empty result would mean the change went unnoticed; stopping here also keeps the next line
    // from dereferencing it.
    ASSERT_TRUE(why);
    EXPECT_EQ(*why, GetParam().reason);
}

// The rewritten input and output keep their lengths (5000 and 3000 bytes) and differ only in the
// seed, so comparing sizes would miss them. The filter of 0.3 differs from the recorded value only
// in the eighth decimal, so settings are compared exactly, without a tolerance.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordMismatch,
    ::testing::Values(
        Staleness{"OtherVersion",
                  [](Records&, CompletionRecord&, Expected& e) { e.version = "1.1.0"; },
                  "it was made by quillmere 1.0.0, this is 1.1.0"},
        Staleness{"OtherSettings",
                  [](Records&, CompletionRecord&, Expected& e) { e.settings["filter"] = 0.3; },
                  "it was made with other settings"},
        Staleness{
            "InputRewritten",
            [](Records& t, CompletionRecord&, Expected&) { writeText(t.input, pattern(5000, 9)); },
            "the input changed since it was made"},
        Staleness{"InputTouched",
                  [](Records&, CompletionRecord& r, Expected&) {
                      // Changing the record by one nanosecond, not the file, makes the case
                      // independent of how finely the file system keeps time. Size and hash still
                      // match, so the time alone has to count.
                      r.inputFingerprint.mtimeNs -= 1;  // as if touched after the record
                  },
                  "the input changed since it was made"},
        Staleness{
            "OutputChanged",
            [](Records& t, CompletionRecord&, Expected&) { writeText(t.output, pattern(3000, 8)); },
            "it is not the file its completion record describes"},
        Staleness{
            "OutputTruncated",
            [](Records& t, CompletionRecord&, Expected&) { ::truncate(t.output.c_str(), 10); },
            "it is not the file its completion record describes"},
        Staleness{"RecordOfAnotherOutput",
                  [](Records&, CompletionRecord& r, Expected&) { r.output = "/elsewhere/out.wav"; },
                  "its record describes /elsewhere/out.wav"}),
    [](const auto& info) { return info.param.name; });

// A record changed by hand or by an attacker: whatever its shape, reading it never crashes or
// takes a value it cannot hold, and it is "not valid" (the job is rendered again).
struct Tampering {
    const char* name;
    // Changes the record's JSON; returns the text to write (empty: the JSON dumped).
    std::function<std::string(nlohmann::json&)> change;
    // Must follow directly after "is not valid (" in the message, so it is the beginning of the
    // reason and not just some part of it.
    const char* reason;
};

void PrintTo(const Tampering& tampering, std::ostream* os) {
    *os << tampering.name;
}

class TamperedRecord : public Records, public ::testing::WithParamInterface<Tampering> {};

// Starts from a valid record and spoils one thing, so a refusal can be put down to that change.
// readRecord has to return nothing instead of throwing.
TEST_P(TamperedRecord, IsNotValid) {
    nlohmann::json json = nlohmann::json::parse(recordText(make()));
    std::string text = GetParam().change(json);
    // An empty text means the lambda edited the JSON in place. The others return their own text,
    // for shapes that are not to be built as a JSON value first.
    writeText(recordPath(output), text.empty() ? json.dump() : text);
    std::string why;
    EXPECT_FALSE(readRecord(output, &why));
    EXPECT_NE(why.find(std::string("is not valid (") + GetParam().reason), std::string::npos)
        << why;
}

// The record with its settings replaced by `depth` nested arrays.
std::string nestedSettings(nlohmann::json& json, std::size_t depth) {
    // A placeholder that is swapped in the text: the nesting never exists as a JSON value here, so
    // the test itself does not recurse through 200000 levels to write it.
    json["settings"] = "@";
    std::string text = json.dump();
    // The 3 covers the @ and its two quotes. A depth of 3 puts [[[]]] in their place.
    text.replace(text.find("\"@\""), 3, std::string(depth, '[') + std::string(depth, ']'));
    return text;
}

// The megabyte case appends 1048576 spaces to a valid record. Trailing blanks are legal JSON, so
// only the limit on size can refuse it, and it is exceeded by the length of the record itself.
INSTANTIATE_TEST_SUITE_P(
    Batch, TamperedRecord,
    ::testing::Values(Tampering{"NestedTwoHundredThousandDeep",
                                [](nlohmann::json& j) { return nestedSettings(j, 200000); },
                                "nested deeper than 16 levels"},
                      Tampering{
                          "LargerThanAMegabyte",
                          [](nlohmann::json& j) { return j.dump() + std::string(1 << 20, ' '); },
                          "larger than 1048576 bytes"},
                      Tampering{"FloatForFrames",
                                [](nlohmann::json& j) {
                                    // Far beyond any 64-bit integer, and converting such a double
                                    // to one is undefined in C++, so the type has to be checked
                                    // before the conversion.
                                    j["output"]["frames"] = 1e300;
                                    return std::string();
                                },
                                "frames is not a whole number"},
                      Tampering{"FloatForInputSize",
                                [](nlohmann::json& j) {
                                    // Cut to an integer this would be 5000, the true size of the
                                    // input, and the damage would go unnoticed.
                                    j["input"]["size"] = 5000.5;
                                    return std::string();
                                },
                                "size is not a whole number"},
                      Tampering{"MostFramesAnInt64Holds",
                                [](nlohmann::json& j) {
                                    // A whole number that fits the type and is still refused: the
                                    // upper limit for frames lies below the largest int64.
                                    j["output"]["frames"] = INT64_MAX;
                                    return std::string();
                                },
                                "frames is out of range"},
                      Tampering{"NegativeOutputSize",
                                [](nlohmann::json& j) {
                                    // A whole number again, so the type check passes and the lower
                                    // limit has to catch it.
                                    j["output"]["size"] = -1;
                                    return std::string();
                                },
                                "size is out of range"},
                      Tampering{"LineZero",
                                [](nlohmann::json& j) {
                                    // Manifest lines count from 1, so 0 is no line.
                                    j["job"]["line"] = 0;
                                    return std::string();
                                },
                                "line is out of range"},
                      Tampering{"FloatRecordFormat",
                                [](nlohmann::json& j) {
                                    // The format number is read before the other fields can be
                                    // relied on, so it needs the same care with its type as they
                                    // do.
                                    j["record_format"] = 1e300;
                                    return std::string();
                                },
                                "record format"},
                      Tampering{"SummaryIsAnArray",
                                [](nlohmann::json& j) {
                                    j["summary"] = nlohmann::json::array({1, 2});
                                    return std::string();
                                },
                                "summary is not an object"},
                      Tampering{"SummaryHoldsAnObject",
                                [](nlohmann::json& j) {
                                    // Summary values have to be plain ones; the braces make an
                                    // object with one member, "a".
                                    j["summary"]["regions"] = {{"a", 1}};
                                    return std::string();
                                },
                                "summary regions is not a plain value in range"},
                      Tampering{"SummaryCountBeyondRange",
                                [](nlohmann::json& j) {
                                    // Summary numbers have a range too, and the same message
                                    // covers a wrong type and a value beyond it.
                                    j["summary"]["regions"] = 1e300;
                                    return std::string();
                                },
                                "summary regions is not a plain value in range"},
                      Tampering{"OutputIsAString",
                                [](nlohmann::json& j) {
                                    // Looking up a member in a string would make the JSON library
                                    // throw its own type error, so the reason has to come from a
                                    // check made before that.
                                    j["output"] = "out.wav";
                                    return std::string();
                                },
                                "output is not an object"}),
    [](const auto& info) { return info.param.name; });

// The reason names the input that was recorded, not the one now asked for, so a reader can see
// where the output came from.
TEST_F(Records, OtherInputNamesTheRecordedOne) {
    Expected e = expected();
    e.input = dir.path("other.wav");
    // The other input exists, so the answer cannot stem from a file that fails to open.
    writeText(e.input, "x");
    EXPECT_EQ(*recordMismatch(make(), e, output), "it was made from " + absolutePath(input));
}

}  // namespace
}  // namespace quillmere::testing
