// Options of a command as one table of rows: each row's spellings, its value, its help text
// and what it sets. Parsing, the help text and the bash completion (which reads the help)
// all come from the table, for the renderer's options and for each subcommand's alike.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors.hpp"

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
const Row* findLong(std::span<const Row> table, std::string_view name) {
    for (const auto& row : table) {
        if (!row.longName.empty() && row.longName == name) return &row;
    }
    return nullptr;
}

template <typename Row>
const Row* findShort(std::span<const Row> table, char name) {
    for (const auto& row : table) {
        if (row.shortName != 0 && row.shortName == name) return &row;
    }
    return nullptr;
}

// The option an argument names, with the value written into the same argument if there is
// one: "--name=value", or "-jN" for a short option with a value.
template <typename Row>
const Row* lookUp(std::span<const Row> table, const std::string& arg, std::string& spelling,
                  std::optional<std::string>& inlineValue) {
    if (arg.starts_with("--")) {
        const auto eq = arg.find('=');
        spelling = arg.substr(0, eq);
        if (eq != std::string::npos) inlineValue = arg.substr(eq + 1);
        return findLong(table, spelling);
    }
    spelling = arg.substr(0, 2);
    const Row* row = findShort(table, arg[1]);
    if (arg.size() > 2) {
        if (row == nullptr || !row->takesValue()) return nullptr;
        inlineValue = arg.substr(2);
    }
    return row;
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

// Applies the options of `args` to `target` and returns the operands. "--" ends the options;
// "-" alone is an operand. Throws UsageError, its message starting with `context` (e.g.
// "merge-reports: ") for an unknown option.
template <typename Target, typename Row>
std::vector<std::string> parseArguments(std::span<const Row> table,
                                        const std::vector<std::string>& args, Target& target,
                                        std::string_view context = {}) {
    std::vector<std::string> operands;
    bool optionsEnded = false;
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
        std::string spelling;
        std::optional<std::string> value;
        const Row* row = option_table_detail::lookUp(table, arg, spelling, value);
        if (row == nullptr || (!row->takesValue() && value)) {
            throw UsageError(std::string(context) + "unknown option '" + arg + "'");
        }
        if (row->takesValue() && !value) {
            if (i + 1 >= args.size()) throw UsageError(spelling + ": missing value");
            value = args[++i];
        }
        row->apply(target, spelling, value.value_or(""));
    }
    return operands;
}

}  // namespace quillmere::cli
