// Options of a command as one table of rows: each row's spellings, its value, its help text
// and what it sets. Parsing, the help text and the bash completion (which reads the help)
// all come from the table, for the renderer's options and for each subcommand's alike.
#pragma once

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/errors.hpp"

namespace quillmere::cli {

// One option of a command whose settings are a `Target`, shown under a heading of `Group`.
// `apply` receives the spelling the user typed (for messages) and the value, empty for a
// flag.
template <typename Target, typename Group>
struct OptionRow {
    std::string_view longName;  // "--filter"; empty when there is only a short form
    char shortName;             // 'j' for -j; 0 for none
    std::string_view value;     // what the help shows for the value ("X", "FILE"); empty: a flag
    std::string_view help;      // one line or more, separated by '\n'
    Group group;
    void (*apply)(Target& target, std::string_view spelling, const std::string& value);

    bool takesValue() const { return !value.empty(); }
};

namespace option_table_detail {

template <typename Row>
const Row* findShort(std::span<const Row> table, char name) {
    for (const auto& row : table) {
        if (row.shortName != 0 && row.shortName == name) return &row;
    }
    return nullptr;
}

// The rows a long option names as getopt_long reads it: the one spelled exactly so, else
// every one whose name starts with what was typed (an abbreviation, if only one does).
template <typename Row>
std::vector<const Row*> longMatches(std::span<const Row> table, std::string_view typed) {
    std::vector<const Row*> matches;
    for (const auto& row : table) {
        if (row.longName.empty()) continue;
        if (row.longName == typed) return {&row};
        if (row.longName.starts_with(typed)) matches.push_back(&row);
    }
    return matches;
}

// Edits (insertions, deletions, substitutions, swaps of neighbours) from `a` to `b`.
inline std::size_t editDistance(std::string_view a, std::string_view b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// The long option a misspelling most likely meant: the nearest name (or abbreviation of one)
// within two edits, and within about a third of the typed name, a name with the typed first
// letter before one without; empty when none is near, or two are as near.
template <typename Row>
std::string_view nearestLongName(std::span<const Row> table, std::string_view typed) {
    const std::string_view word = typed.substr(2);
    const std::size_t allowed = std::min<std::size_t>(2, (word.size() + 1) / 3);
    std::string_view best;
    std::size_t bestScore = 2 * allowed + 2;
    bool tie = false;
    for (const auto& row : table) {
        if (row.longName.empty() || word.empty()) continue;
        const std::string_view name = row.longName.substr(2);
        std::size_t distance = editDistance(word, name);
        if (word.size() >= 4 && word.size() < name.size()) {
            distance = std::min(distance, editDistance(word, name.substr(0, word.size())));
        }
        if (distance > allowed) continue;
        const std::size_t score = 2 * distance + (name.front() == word.front() ? 0 : 1);
        if (score < bestScore) {
            best = row.longName;
            bestScore = score;
            tie = false;
        } else if (score == bestScore) {
            tie = true;
        }
    }
    return tie ? std::string_view() : best;
}

// "--a, --b or --c".
template <typename Row>
std::string nameList(const std::vector<const Row*>& rows) {
    std::string list;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) list += i + 1 == rows.size() ? " or " : ", ";
        list += rows[i]->longName;
    }
    return list;
}

// The row a long option ("--name" or "--name=value", the name possibly abbreviated) names.
// Throws UsageError for an unknown or ambiguous name.
template <typename Row>
const Row& longRow(std::span<const Row> table, std::string_view typed, std::string_view context) {
    const auto matches = longMatches(table, typed);
    if (matches.size() == 1) return *matches.front();
    if (matches.size() > 1) {
        throw UsageError(std::string(context) + "option '" + std::string(typed) +
                         "' is ambiguous: " + nameList(matches));
    }
    std::string message = std::string(context) + "unknown option '" + std::string(typed) + "'";
    if (const auto near = nearestLongName(table, typed); !near.empty()) {
        message += "; did you mean " + std::string(near) + "?";
    }
    throw UsageError(message);
}

}  // namespace option_table_detail

// "  -j, --jobs N", "  --filter X", "  -o DIR": how the help names a row.
template <typename Row>
std::string optionColumn(const Row& row) {
    std::string text = "  ";
    if (row.shortName != 0) {
        text += '-';
        text += row.shortName;
        if (!row.longName.empty()) text += ", ";
    }
    text += row.longName;
    if (row.takesValue()) {
        text += ' ';
        text += row.value;
    }
    return text;
}

// A row of the help: its column, then its text from a fixed column on (on the next line when
// the option column is too wide).
template <typename Row>
std::string helpEntry(const Row& row) {
    constexpr std::size_t kHelpColumn = 22;
    std::string text = optionColumn(row);
    text += text.size() + 1 < kHelpColumn ? std::string(kHelpColumn - text.size(), ' ')
                                          : "\n" + std::string(kHelpColumn, ' ');
    for (const char c : row.help) {
        text += c;
        if (c == '\n') text += std::string(kHelpColumn, ' ');
    }
    return text + "\n";
}

// Applies the options of `args` to `target` and returns the operands, as getopt_long reads
// them: "--name value" or "--name=value", the name abbreviated as long as it stays
// unambiguous; short options bundled ("-fq"), the last of them may take a value ("-qj4",
// "-qj 4"). "--" ends the options; "-" alone is an operand. Throws UsageError, its message
// starting with `context` (e.g. "merge-reports: ") for an unknown option, with the option
// a misspelling most likely meant.
template <typename Target, typename Row>
std::vector<std::string> parseArguments(std::span<const Row> table,
                                        const std::vector<std::string>& args, Target& target,
                                        std::string_view context = {}) {
    std::vector<std::string> operands;
    bool optionsEnded = false;
    const auto nextValue = [&args](std::size_t& i, std::string_view spelling) {
        if (i + 1 >= args.size()) throw UsageError(std::string(spelling) + ": missing value");
        return args[++i];
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg.starts_with("--")) {
            const auto eq = arg.find('=');
            const Row& row =
                option_table_detail::longRow(table, std::string_view(arg).substr(0, eq), context);
            const std::string spelling(row.longName);
            if (!row.takesValue() && eq != std::string::npos) {
                throw UsageError(std::string(context) + spelling + " takes no value");
            }
            std::string value;
            if (row.takesValue()) {
                value = eq != std::string::npos ? arg.substr(eq + 1) : nextValue(i, spelling);
            }
            row.apply(target, spelling, value);
            continue;
        }
        // A bundle of short options: flags, the last may take the rest as its value.
        for (std::size_t at = 1; at < arg.size(); ++at) {
            const Row* row = option_table_detail::findShort(table, arg[at]);
            const std::string spelling = std::string("-") + arg[at];
            if (row == nullptr) {
                throw UsageError(std::string(context) + "unknown option '" + spelling + "'" +
                                 (arg.size() > 2 ? " in '" + arg + "'" : ""));
            }
            if (!row->takesValue()) {
                row->apply(target, spelling, "");
                continue;
            }
            row->apply(target, spelling,
                       at + 1 < arg.size() ? arg.substr(at + 1) : nextValue(i, spelling));
            break;
        }
    }
    return operands;
}

}  // namespace quillmere::cli
