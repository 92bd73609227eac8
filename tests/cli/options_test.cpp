/*
 * Checks how command-line arguments become options, and that the texts describing those options
 * agree with the option tables. Valid arguments go through parseOptions and the resulting fields
 * are compared; invalid ones must throw a UsageError with an exact message. The documentation
 * tests read the manual page and the renderer reference from the source tree, cut out the part
 * about an option and compare it with the table or the help text made from it. Their expectations
 * come from the tables, so a new option fails these tests until it is documented.
 */
#include "cli/options.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>

#include "audio/formats.hpp"
#include "cli/errors.hpp"
#include "cli/merge_command.hpp"

namespace quillmere::testing {
namespace {

using namespace quillmere::cli;

TEST(Options, DefaultsAreThePluginsAndTheDocumentedOnes) {
    const Options o = parseOptions({"in.wav", "out.wav"});
    EXPECT_EQ(o.operands, (std::vector<std::string>{"in.wav", "out.wav"}));
    EXPECT_EQ(o.precision, 64);
    EXPECT_EQ(o.blockSize, 512);
    EXPECT_TRUE(o.align);
    // The parser refuses 0 for this option (its range is 1 ... 4096), so a 0 here tells that no
    // job count was given.
    EXPECT_EQ(o.jobs, 0);
    EXPECT_FALSE(o.quiet);
    // With neither a preset nor a named parameter, resolving has to fall through to the defaults
    // in every slot.
    EXPECT_EQ(resolveParameters(o, std::nullopt), kParamDefaults);
}

TEST(Options, EveryOptionInBothSpellings) {
    // Mixes the ways to give a value: as the next argument, after an equals sign, and attached to
    // a short option (-j3, -oout). The operands come last and must be left over once each option
    // has taken its own value.
    const Options o = parseOptions({"--filter",
                                    "0.25",
                                    "--window=0.75",
                                    "--threshold",
                                    "0",
                                    "--surface",
                                    "1",
                                    "--mix",
                                    "0.5",
                                    "--precision=32",
                                    "--block",
                                    "64",
                                    "--no-align",
                                    "--format",
                                    "flac",
                                    "--subtype=pcm24",
                                    "-j3",
                                    "--quiet",
                                    "-oout",
                                    "--report",
                                    "r.csv",
                                    "--preset",
                                    "p.fxp",
                                    "--save-preset",
                                    "s.fxp",
                                    "a",
                                    "b"});
    // The parameter values used here are exact in binary, so the floats can be compared for
    // equality without a tolerance.
    EXPECT_EQ(o.parameters[kParamFilter], 0.25f);
    EXPECT_EQ(o.parameters[kParamWindow], 0.75f);
    EXPECT_EQ(o.parameters[kParamThreshold], 0.0f);
    EXPECT_EQ(o.parameters[kParamSurface], 1.0f);
    EXPECT_EQ(o.parameters[kParamDryWet], 0.5f);
    EXPECT_EQ(o.precision, 32);
    EXPECT_EQ(o.blockSize, 64);
    EXPECT_FALSE(o.align);
    EXPECT_EQ(o.format, "flac");
    EXPECT_EQ(o.subtype, "pcm24");
    EXPECT_EQ(o.jobs, 3);
    EXPECT_TRUE(o.quiet);
    EXPECT_EQ(o.outputDir, "out");
    EXPECT_EQ(o.reportPath, "r.csv");
    EXPECT_EQ(o.presetPath, "p.fxp");
    EXPECT_EQ(o.savePresetPath, "s.fxp");
    EXPECT_EQ(o.operands, (std::vector<std::string>{"a", "b"}));
}

// One accepted spelling. The check is a plain function pointer, so the lambdas in the table below
// must not capture anything.
struct Habit {
    const char* name;
    std::vector<std::string> args;
    bool (*holds)(const Options&);
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of the type. Without it a failing case would be printed as raw bytes instead of its name.
void PrintTo(const Habit& c, std::ostream* os) {
    *os << c.name;
}

class GetoptHabits : public ::testing::TestWithParam<Habit> {};

// Spellings that getopt_long accepts: bundled short options, the last taking a value from the
// rest of its argument or the next one, and long options abbreviated while unambiguous.
TEST_P(GetoptHabits, AreReadAsGetoptLongReadsThem) {
    const Options o = parseOptions(GetParam().args);
    EXPECT_TRUE(GetParam().holds(o));
    // Each case ends with the same two operands. An option that took one value too many, or left
    // its value behind, would show up here even if its own field were right.
    EXPECT_EQ(o.operands, (std::vector<std::string>{"in.wav", "out.wav"}));
}

// An exact name wins over longer names that begin with it, so --report is not ambiguous beside
// --report-floor, while --report-f can only be the longer one. That case also shows that a value
// may begin with a hyphen: -20 is read as the floor, not as bundled short options. The case names
// become parts of test names, so they may hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Parser, GetoptHabits,
    ::testing::Values(
        Habit{"BundledFlags",
              {"-fq", "in.wav", "out.wav"},
              [](const Options& o) { return o.force && o.quiet; }},
        Habit{"BundledWithTheValueAttached",
              {"-qj4", "in.wav", "out.wav"},
              [](const Options& o) { return o.quiet && o.jobs == 4; }},
        Habit{"BundledWithTheValueNext",
              {"-fqj", "5", "in.wav", "out.wav"},
              [](const Options& o) { return o.force && o.quiet && o.jobs == 5; }},
        Habit{"AbbreviatedLongOption",
              {"--thresh", "0.25", "in.wav", "out.wav"},
              [](const Options& o) { return o.parameters[kParamThreshold] == 0.25f; }},
        Habit{"AbbreviatedWithEquals",
              {"--thres=0.75", "in.wav", "out.wav"},
              [](const Options& o) { return o.parameters[kParamThreshold] == 0.75f; }},
        Habit{"AbbreviatedFlag",
              {"--no-al", "--remo", "in.wav", "out.wav"},
              [](const Options& o) { return !o.align && o.removed; }},
        Habit{"ExactNameBeforeLongerOnes",
              {"--report", "r.csv", "in.wav", "out.wav"},
              [](const Options& o) { return o.reportPath == "r.csv"; }},
        Habit{"AbbreviationOfTheLongerOne",
              {"--report-f", "-20", "in.wav", "out.wav"},
              [](const Options& o) { return o.reportFloorDb == -20.0; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Options, LongAndShortSpellingsOfTheSameOption) {
    EXPECT_EQ(parseOptions({"--jobs", "5"}).jobs, 5);
    EXPECT_EQ(parseOptions({"--jobs=6"}).jobs, 6);
    EXPECT_EQ(parseOptions({"-j", "7"}).jobs, 7);
    EXPECT_EQ(parseOptions({"--threads", "3"}).threads, 3);
    EXPECT_EQ(parseOptions({"--threads=1"}).threads, 1);
    EXPECT_TRUE(parseOptions({"-q"}).quiet);
    EXPECT_TRUE(parseOptions({"-h"}).help);
    EXPECT_TRUE(parseOptions({"--version"}).version);
}

// Every spelling and value name of every row of `table` appears in `help` as a row of its
// own, with the first line of its text.
template <typename Row>
void expectHelpShowsEveryRow(std::span<const Row> table, const std::string& help) {
    for (const auto& option : table) {
        // Rebuilds the start of the option's row as the help prints it. A short name f with the
        // long name --force and no value gives a line break, two spaces and "-f, --force". The
        // long name already carries its hyphens, the short one is a single character, and 0 means
        // that there is none.
        std::string line = "\n  ";
        if (option.shortName != 0) {
            line += '-';
            line += option.shortName;
            if (!option.longName.empty()) line += ", ";
        }
        line += option.longName;
        if (!option.value.empty()) {
            line += ' ';
            line += option.value;
        }
        // The closing space ends the name, so the row of --report-floor cannot stand in for a
        // missing row of --report.
        line += ' ';
        EXPECT_NE(help.find(line), std::string::npos) << line << "\n" << help;
        // For a help text of one line, find returns npos and substr takes the whole text.
        const std::string firstHelpLine(option.help.substr(0, option.help.find('\n')));
        EXPECT_NE(help.find(firstHelpLine), std::string::npos) << firstHelpLine;
    }
}

// The help texts are made from the option tables, the renderer's and the subcommand's.
TEST(Options, HelpShowsEveryOptionOfTheTable) {
    expectHelpShowsEveryRow(optionTable(), usageText());
}

TEST(Options, MergeHelpShowsEveryOptionOfItsTable) {
    expectHelpShowsEveryRow(mergeOptionTable(), mergeUsageText());
}

// The main help names the subcommand, which is how the bash completion finds it.
TEST(Options, HelpNamesTheSubcommand) {
    // The leading line break requires the subcommand to have a usage line of its own; a mention of
    // it within a sentence would not match.
    EXPECT_NE(
        usageText().find("\n       quillmere " + std::string(kMergeCommand) + " [options] DIR"),
        std::string::npos)
        << usageText();
}

// Reads a file of the source tree as one string. A file that cannot be opened gives an empty
// string rather than an error, which is why the callers assert that the text is not empty before
// they search it.
std::string readSourceFile(const std::string& name) {
    std::ifstream in(std::string(QUILLMERE_SOURCE_DIR) + "/" + name);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The names to look for in the documentation, the long one first. It is a template because the
// renderer and the subcommand have tables with different row types; either kind of name may be
// missing from a row. Only the short name needs a hyphen added.
template <typename Row>
std::vector<std::string> spellings(const Row& option) {
    std::vector<std::string> all;
    if (!option.longName.empty()) all.emplace_back(option.longName);
    if (option.shortName != 0) all.push_back(std::string("-") + option.shortName);
    return all;
}

// Whether `word` occurs in `text` as a whole option name: not followed by a letter, a digit
// or a hyphen (plain, or roff's \-), so "--no-align" is not found in "--no-alignment".
bool hasOption(const std::string& text, const std::string& word) {
    // An occurrence that turns out to be the start of a longer name does not end the search: with
    // --report, a text that has --report-floor first and --report later still counts as a match.
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const std::string_view rest = std::string_view(text).substr(at + word.size());
        // The cast is needed because isalnum is undefined for negative values, and the bytes of
        // UTF-8 characters can be negative as plain char. A name at the very end of the text is
        // accepted before any character is read.
        if (rest.empty() || !(std::isalnum(static_cast<unsigned char>(rest[0])) || rest[0] == '-' ||
                              rest.starts_with("\\-"))) {
            return true;
        }
    }
    return false;
}

// roff writes a hyphen as \-.
std::string inRoff(const std::string& spelling) {
    // For example, --no-align becomes \-\-no\-align, with each hyphen escaped, the inner one too.
    std::string roff;
    for (const char c : spelling) roff += c == '-' ? std::string("\\-") : std::string(1, c);
    return roff;
}

// The manual page names every container the renderer writes, as its name is written in
// capitals (WAV, RF64, ...; Ogg), and says that "-" is standard input and output.
TEST(Options, ManualPageNamesEveryContainerAndTheStandardStreams) {
    const std::string manual = readSourceFile("cli/quillmere.1");
    ASSERT_FALSE(manual.empty());
    for (const int container : audio::writableContainers()) {
        std::string name = audio::containerName(container);
        // Capitals are made byte by byte, through unsigned char for the same reason as in
        // hasOption. Ogg is then put back, as the page does not write it in capitals.
        for (auto& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (name == "OGG") name = "Ogg";
        EXPECT_NE(manual.find(name), std::string::npos) << name << " is not in cli/quillmere.1";
    }
    // The line break in the searched text ties the sentence to the entry tagged with a lone
    // hyphen; the same words elsewhere in the page would not do.
    EXPECT_NE(manual.find("\\-\nreads standard input"), std::string::npos);
    EXPECT_NE(manual.find("\\-\nwrites standard output"), std::string::npos);
}

// Every option is documented where a user looks: the manual page (where roff writes a
// hyphen as \-) and the renderer reference's option table (in code quotes).
TEST(Options, EveryOptionIsInTheManualPageAndTheRendererReference) {
    const std::string manual = readSourceFile("cli/quillmere.1");
    const std::string reference = readSourceFile("docs/renderer.md");
    ASSERT_FALSE(manual.empty());
    ASSERT_FALSE(reference.empty());
    for (const auto& option : optionTable()) {
        for (const auto& spelling : spellings(option)) {
            EXPECT_TRUE(hasOption(manual, inRoff(spelling)))
                << spelling << " is in the option table but not in cli/quillmere.1";
            // Only the opening code quote is added, so both a bare name and one followed by its
            // value, as in --filter X, are found. The quote also fixes the left end of the name.
            EXPECT_TRUE(hasOption(reference, "`" + spelling))
                << spelling << " is in the option table but not in docs/renderer.md";
        }
    }
}

// The defaults and ranges a text states, as "default 0.5" and "range 0.05 ... 50", with the
// typography of markdown (… and −) and of roff (\-, font changes) read as plain text.
std::set<std::string> statedValues(std::string text) {
    for (const auto& [from, to] :
         std::vector<std::pair<std::string, std::string>>{{"\u2026", "..."},
                                                          {"\u2212", "-"},
                                                          {"\\-", "-"},
                                                          {"\\fI", ""},
                                                          {"\\fR", ""},
                                                          {"\\fB", ""}}) {
        // The search goes on after the replacement, so replaced text is not scanned again. Where
        // the replacement is empty, the position stays and the next character moves into it, so
        // two font changes in a row are both removed.
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
            text.replace(at, from.size(), to);
            at += to.size();
        }
    }
    // The colon is optional and is dropped from the result, so "default: 512" and "default 512"
    // both become "default 512". A default that is not a number, such as a word, is passed over.
    // The pattern is static, so it is compiled only once.
    static const std::regex kDefault(R"(default:?\s+(-?[0-9]+(\.[0-9]+)?)\b)");
    static const std::regex kRange(R"((-?[0-9]+(\.[0-9]+)?)\s*\.\.\.\s*(-?[0-9]+(\.[0-9]+)?)\b)");
    std::set<std::string> values;
    for (std::sregex_iterator it(text.begin(), text.end(), kDefault), end; it != end; ++it) {
        values.insert("default " + (*it)[1].str());
    }
    for (std::sregex_iterator it(text.begin(), text.end(), kRange), end; it != end; ++it) {
        // Groups 2 and 4 are the optional fractions, hence 1 and 3 for the two ends. The spacing
        // is made uniform: "0...1" and "0 ... 1" both give "range 0 ... 1". The numbers stay text,
        // so 0.5 and 0.50 would count as different values.
        values.insert("range " + (*it)[1].str() + " ... " + (*it)[3].str());
    }
    return values;
}

// The row of a markdown table whose first cell names `spelling` in code quotes ("`--filter X`",
// "`-f`, `--force`"); empty when there is none.
std::string tableRow(const std::string& markdown, const std::string& spelling) {
    std::istringstream lines(markdown);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("| ")) continue;
        // Starts after the opening bar and stops at the next one that has no backslash before it,
        // so an escaped bar within the first cell does not cut it short. Looking at the previous
        // character is valid because the index is at least 1.
        std::size_t end = 1;
        while (end < line.size() && !(line[end] == '|' && line[end - 1] != '\\')) ++end;
        const std::string first = line.substr(0, end);
        // The name must be followed by the closing quote or by a space before its value. That
        // keeps the row of --report-floor from being returned for --report. Only the first cell is
        // searched, as descriptions in other cells may mention the option too.
        if (first.find("`" + spelling + "`") != std::string::npos ||
            first.find("`" + spelling + " ") != std::string::npos) {
            return line;
        }
    }
    return {};
}

// The manual page's entry of `spelling` in its OPTIONS section: the tag line naming it and
// the paragraph after it, up to the next entry, paragraph or section; empty when there is none.
std::string manualEntry(const std::string& manual, const std::string& spelling) {
    const auto begin = manual.find(".SH OPTIONS");
    // Cuts the section up to the next heading, or to the end of the page if it is the last, as
    // substr limits the length. The page must have an OPTIONS section: with none, substr throws
    // std::out_of_range.
    const std::string options = manual.substr(begin, manual.find("\n.SH ", begin + 1) - begin);
    for (auto at = options.find(".TP\n"); at != std::string::npos;
         at = options.find(".TP\n", at + 1)) {
        // The tag is the line after the .TP request; the 4 skips that request and its line break.
        const auto tagEnd = options.find('\n', at + 4);
        const std::string tag = options.substr(at + 4, tagEnd - at - 4);
        // The tag is still roff source, so the name is converted before the comparison. Whole-name
        // matching passes over the tag of a longer option.
        if (!hasOption(tag, inRoff(spelling))) continue;
        std::size_t end = tagEnd;
        for (const char* next : {"\n.TP\n", "\n.SS", "\n.PP", "\n.SH"}) {
            // Takes the nearest of the four markers. While end still equals tagEnd no marker has
            // been looked at, and the end of the section is the starting limit. A marker that does
            // not occur gives npos, the largest value, so the minimum ignores it.
            end = std::min(end == tagEnd ? options.size() : end, options.find(next, tagEnd));
        }
        return options.substr(at, end - at);
    }
    return {};
}

// What the help says of one option: its own entry, and the heading it stands under.
struct HelpOfOption {
    std::string entry;
    std::string heading;
};

// Finds the entry by its full text within the help, then walks back to the nearest line ending in
// a colon and to the blank line before it. Both strings are empty when the help does not contain
// the entry, which the caller asserts against.
HelpOfOption helpOf(const OptionSpec& option) {
    const std::string help = usageText();
    const std::string entry = helpEntry(option);
    const auto at = help.find(entry);
    if (at == std::string::npos) return {};
    const auto headingEnd = help.rfind(":\n", at);
    const auto headingBegin = help.rfind("\n\n", headingEnd);
    // The 2 skips the two line breaks, and the length keeps the colon. For a heading "Sound:"
    // after line breaks at 0 and 1, the colon is at 7, and 7 - 0 - 1 = 6 characters are taken.
    return {entry, help.substr(headingBegin + 2, headingEnd - headingBegin - 1)};
}

// The defaults and ranges that the renderer reference's option table and the manual page state
// for an option are those its help text (from the option table) states: each one the
// documentation names is the table's (its entry's, or its heading's, as "each 0 ... 1"), and
// each one the entry names is in the documentation.
TEST(Options, DocumentedDefaultsAndRangesAreTheOptionTables) {
    const std::string manual = readSourceFile("cli/quillmere.1");
    const std::string reference = readSourceFile("docs/renderer.md");
    ASSERT_FALSE(manual.empty());
    ASSERT_FALSE(reference.empty());
    // Counts the values found in the help entries. If the patterns stopped matching, the sets
    // would be empty and the loops below would pass without comparing anything; the minimum
    // checked at the end prevents that.
    int stated = 0;
    for (const auto& option : optionTable()) {
        const std::string spelling(option.longName.empty() ? std::string("-") + option.shortName
                                                           : std::string(option.longName));
        const HelpOfOption help = helpOf(option);
        ASSERT_FALSE(help.entry.empty()) << spelling << " is not in the help";
        const std::set<std::string> own = statedValues(help.entry);
        // A copy, because the two sets serve different directions. The documentation may state
        // what the entry or its heading says, but it must state only what the entry itself says; a
        // range from the heading need not be repeated for each option.
        std::set<std::string> allowed = own;
        allowed.merge(statedValues(help.heading));
        stated += static_cast<int>(own.size());
        // Both documents pass through the same checks, paired with their paths for the messages.
        // The first pair spells out its type, from which the type of the list is deduced.
        for (const auto& [where, text] : {std::pair<std::string, std::string>{
                                              "docs/renderer.md", tableRow(reference, spelling)},
                                          {"cli/quillmere.1", manualEntry(manual, spelling)}}) {
            ASSERT_FALSE(text.empty()) << spelling << " has no entry in " << where;
            const std::set<std::string> documented = statedValues(text);
            for (const auto& value : documented) {
                EXPECT_TRUE(allowed.contains(value)) << where << " states " << value << " for "
                                                     << spelling << ", which its help does not:\n"
                                                     << help.entry;
            }
            for (const auto& value : own) {
                EXPECT_TRUE(documented.contains(value))
                    << "the help states " << value << " for " << spelling << ", " << where
                    << " does not:\n"
                    << text;
            }
        }
    }
    // The table states defaults and ranges at all (the check above is not empty).
    EXPECT_GE(stated, 10);
}

// The subcommand's options are in its section of the manual page.
TEST(Options, EveryMergeOptionIsInTheManualPagesMergeSection) {
    const std::string manual = readSourceFile("cli/quillmere.1");
    const auto begin = manual.find(".SH MERGING REPORTS");
    // Must come before the cut below, since substr throws when the position is npos.
    ASSERT_NE(begin, std::string::npos);
    const std::string section = manual.substr(begin, manual.find("\n.SH ", begin + 1) - begin);
    for (const auto& option : mergeOptionTable()) {
        for (const auto& spelling : spellings(option)) {
            EXPECT_TRUE(hasOption(section, inRoff(spelling)))
                << spelling << " is in the merge option table but not in MERGING REPORTS";
        }
    }
}

TEST(Options, EverySpellingIsUnique) {
    // Long and short names share one set. Insert reports false in its second member when the name
    // is already there, which marks the duplicate.
    std::set<std::string> seen;
    for (const auto& option : optionTable()) {
        if (!option.longName.empty()) {
            EXPECT_TRUE(seen.insert(std::string(option.longName)).second) << option.longName;
        }
        if (option.shortName != 0) {
            EXPECT_TRUE(seen.insert(std::string("-") + option.shortName).second)
                << option.shortName;
        }
    }
}

// A time as typed and the seconds it stands for.
struct TimeCase {
    const char* text;
    double seconds;
};

class Times : public ::testing::TestWithParam<TimeCase> {};

TEST_P(Times, ReadAsSeconds) {
    // Each text is read twice, directly and through the option, so the parser is shown to pass it
    // on unchanged. Exact comparison works because the fractions used (.5, .25, .125) have exact
    // binary forms.
    EXPECT_EQ(parseTime("--start", GetParam().text), GetParam().seconds);
    EXPECT_EQ(parseOptions({"--start", GetParam().text}).startSeconds, GetParam().seconds);
}

// With colons the last group is seconds: 1:02.5 is 60 + 2.5 = 62.5, and 10:00 is ten minutes, not
// ten hours. With units, 1h0m1.5s is 3600 + 0 + 1.5 = 3601.5. A bare number and one ending in s
// mean the same.
INSTANTIATE_TEST_SUITE_P(Parser, Times,
                         ::testing::Values(TimeCase{"90", 90.0}, TimeCase{"12.5", 12.5},
                                           TimeCase{".25", 0.25}, TimeCase{"1:02.5", 62.5},
                                           TimeCase{"0:00.125", 0.125}, TimeCase{"10:00", 600.0},
                                           TimeCase{"1:00:01.5", 3601.5}, TimeCase{"0", 0.0},
                                           TimeCase{"30s", 30.0}, TimeCase{"1m30s", 90.0},
                                           TimeCase{"1m30.25s", 90.25}, TimeCase{"2m", 120.0},
                                           TimeCase{"1h0m1.5s", 3601.5}, TimeCase{"1h", 3600.0},
                                           TimeCase{"0.5s", 0.5}));

TEST(Options, DoubleDashEndsTheOptions) {
    // After the double dash --filter is a file name, so its missing value is no error; the dash
    // pair itself is not kept as an operand.
    const Options o = parseOptions({"--", "-odd.wav", "--filter"});
    EXPECT_EQ(o.operands, (std::vector<std::string>{"-odd.wav", "--filter"}));
}

TEST(Options, PresetThenNamedParametersThenRemoved) {
    // The five values differ, so a value landing in the wrong slot would be noticed. A named
    // parameter replaces only its own slot, here 0.2 by 0.6, and the rest stays as in the preset.
    const ParameterSet preset = {0.1f, 0.2f, 0.3f, 0.4f, 0.9f};
    const Options named = parseOptions({"--window", "0.6"});
    EXPECT_EQ(resolveParameters(named, preset), (ParameterSet{0.1f, 0.6f, 0.3f, 0.4f, 0.9f}));
    const Options removed = parseOptions({"--mix", "1", "--removed"});
    // The last slot is the mix. --removed sets it to 0 over both the 0.9 of the preset and the 1
    // given by name, so it has to be applied last.
    EXPECT_EQ(resolveParameters(removed, preset), (ParameterSet{0.1f, 0.2f, 0.3f, 0.4f, 0.0f}));
}

// Arguments that must be refused, and the whole message expected for them.
struct BadOption {
    std::vector<std::string> args;
    std::string message;
};

void PrintTo(const BadOption& c, std::ostream* os) {
    *os << c.message;
}

class OptionErrors : public ::testing::TestWithParam<BadOption> {};

TEST_P(OptionErrors, AreUsageErrorsWithAClearMessage) {
    try {
        parseOptions(GetParam().args);
        // Reached only when the arguments were accepted. An exception of another type is not
        // caught below, so GoogleTest reports it as a failure as well.
        FAIL() << "no error";
    } catch (const UsageError& e) {
        EXPECT_EQ(std::string(e.what()), GetParam().message);
    }
}

// Messages repeat the option as it was typed, so -j and --jobs differ for the same fault. In -q1
// the 1 is read as another bundled option, since -q takes no value. Limits are tried just outside
// their range: 16666667:00 is 16666667 * 60 = 1000000020 seconds, 20 above the longest time.
// Ambiguous abbreviations list each candidate, so a new long option starting with --s or --re
// changes the expected text here.
INSTANTIATE_TEST_SUITE_P(
    Parser, OptionErrors,
    ::testing::Values(
        BadOption{{"--bogus"}, "unknown option '--bogus'"},
        BadOption{{"-x"}, "unknown option '-x'"},
        BadOption{{"--no-align=1"}, "--no-align takes no value"},
        BadOption{{"--filter"}, "--filter: missing value"},
        BadOption{{"--filter", "1.0001"}, "--filter: 1.0001 is out of range 0 ... 1"},
        BadOption{{"--threshold", "-0.001"}, "--threshold: -0.001 is out of range 0 ... 1"},
        BadOption{{"--mix", "0.5x"}, "--mix: '0.5x' is not a number"},
        BadOption{{"--window", ""}, "--window: empty value"},
        BadOption{{"--surface", "inf"}, "--surface: 'inf' is not a number"},
        BadOption{{"--precision", "16"}, "--precision: '16' is neither 32 nor 64"},
        BadOption{{"--block", "0"}, "--block: 0 is out of range 1 ... 1048576"},
        BadOption{{"--block", "12.5"}, "--block: '12.5' is not a whole number"},
        BadOption{{"-j", "0"}, "-j: 0 is out of range 1 ... 4096"},
        BadOption{{"--jobs=0"}, "--jobs: 0 is out of range 1 ... 4096"},
        BadOption{{"--threads", "0"}, "--threads: 0 is out of range 1 ... 4096"},
        BadOption{{"-q1"}, "unknown option '-1' in '-q1'"},
        BadOption{{"--quiet=yes"}, "--quiet takes no value"},
        BadOption{{"--treshold", "0.3"}, "unknown option '--treshold'; did you mean --threshold?"},
        BadOption{{"--thresold=0.3"}, "unknown option '--thresold'; did you mean --threshold?"},
        BadOption{{"--tresh", "0.3"}, "unknown option '--tresh'; did you mean --threshold?"},
        BadOption{{"--forse"}, "unknown option '--forse'; did you mean --force?"},
        BadOption{{"--re", "x"},
                  "option '--re' is ambiguous: --removed, --resume, --report or --report-floor"},
        BadOption{{"--s", "x"},
                  "option '--s' is ambiguous: --surface, --save-preset, --show-preset, --start, "
                  "--subtype or --shard"},
        BadOption{{"-fqx"}, "unknown option '-x' in '-fqx'"},
        BadOption{{"-qj"}, "-j: missing value"}, BadOption{{"-j"}, "-j: missing value"},
        BadOption{{"--start", "-1"},
                  "--start: '-1' is not a time (seconds, M:SS.sss, H:MM:SS.sss or 1h2m3.5s)"},
        BadOption{{"--start", "1:60"}, "--start: '1:60' has 60 seconds or more after ':'"},
        BadOption{{"--start", "1:2:3:4"},
                  "--start: '1:2:3:4' is not a time (seconds, M:SS.sss, H:MM:SS.sss or 1h2m3.5s)"},
        BadOption{{"--start", ":5"},
                  "--start: ':5' is not a time (seconds, M:SS.sss, H:MM:SS.sss or 1h2m3.5s)"},
        BadOption{{"--start", "1:"}, "--start: empty value"},
        BadOption{{"--start", "1e3"},
                  "--start: '1e3' is not a time (seconds, M:SS.sss, H:MM:SS.sss or 1h2m3.5s)"},
        BadOption{{"--start", "30x"},
                  "--start: '30x' is not a time (seconds, M:SS.sss, H:MM:SS.sss or 1h2m3.5s)"},
        BadOption{{"--start", "30s1m"},
                  "--start: '30s1m' is not a time (seconds, M:SS.sss, H:MM:SS.sss or 1h2m3.5s)"},
        BadOption{{"--start", "1.5m"},
                  "--start: '1.5m' is not a time (seconds, M:SS.sss, H:MM:SS.sss or 1h2m3.5s)"},
        BadOption{{"--start", "s"},
                  "--start: 's' is not a time (seconds, M:SS.sss, H:MM:SS.sss or 1h2m3.5s)"},
        BadOption{{"--start", "1m60s"}, "--start: '1m60s' has 60 seconds or more after a minute"},
        BadOption{{"--duration", "1m30"},
                  "--duration: '1m30' is not a time (seconds, M:SS.sss, H:MM:SS.sss or 1h2m3.5s)"},
        BadOption{{"--duration", "0s"}, "--duration: must be above 0"},
        BadOption{{"--duration", "0"}, "--duration: must be above 0"},
        BadOption{{"--duration", "300000000000000"},
                  "--duration: '300000000000000' is longer than 1000000000 seconds"},
        BadOption{{"--start", "1000000000.001"},
                  "--start: '1000000000.001' is longer than 1000000000 seconds"},
        BadOption{{"--start", "16666667:00"},
                  "--start: '16666667:00' is longer than 1000000000 seconds"},
        // Each group is finite, the total overflows to infinity.
        BadOption{{"--start", std::string(308, '9') + ":" + std::string(308, '9') + ":00"},
                  "--start: '" + std::string(308, '9') + ":" + std::string(308, '9') +
                      ":00' is longer than 1000000000 seconds"},
        // With units too, up to infinity.
        BadOption{{"--start", "16666667m"},
                  "--start: '16666667m' is longer than 1000000000 seconds"},
        BadOption{{"--start", std::string(300, '4') + "h0m"},
                  "--start: '" + std::string(300, '4') + "h0m' is longer than 1000000000 seconds"},
        BadOption{{"--duration", "0:00.000"}, "--duration: must be above 0"},
        BadOption{{"--report-floor", "-200.5"},
                  "--report-floor: -200.5 is out of range -200 ... 0"},
        BadOption{{"--report-floor", "-6dB"}, "--report-floor: '-6dB' is not a number"}));

}  // namespace
}  // namespace quillmere::testing
