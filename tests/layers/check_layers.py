#!/usr/bin/env python3
"""Checks that each folder of the tree includes only the folders its row of the layers table
in docs/developing.md allows ("may include"): every include names its folder from the
project root, so an include of a folder the layout does not allow is seen here, by name.

A row's allowance is every `folder/` named in its last cell; "the C++ library", "nothing of
ours" and libraries outside the tree allow no folder. Rows for tests/, bench/ and other
folders that hold no library are not checked (tests include what they test). Exits 1 naming
each include that breaks its row, 0 when none does."""
import os
import re
import sys

CHECKED_SUFFIXES = (".c", ".cpp", ".h", ".hpp", ".inc")
UNCHECKED = {"tests", "bench", "scripts", "cmake", "contrib", "docs", "build"}


def allowances(table_path):
    """{folder: set of folders it may include}, from the layers table."""
    rows = {}
    for line in open(table_path, encoding="utf-8"):
        match = re.match(r"^\| `([a-z_0-9]+)/` \|(.*)\|\s*$", line)
        if not match:
            continue
        cells = match.group(2).split(" | ")
        rows[match.group(1)] = set(re.findall(r"`([a-z_0-9]+)/`", cells[-1]))
    return rows


def includes(folder):
    """(file, line number, included folder) for every quoted include naming a folder."""
    for root, _, files in os.walk(folder):
        for name in sorted(files):
            if not name.endswith(CHECKED_SUFFIXES):
                continue
            path = os.path.join(root, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    match = re.match(r'\s*#\s*include\s+"([a-z_0-9]+)/', line)
                    if match:
                        yield path, number, match.group(1)


def main():
    source = sys.argv[1] if len(sys.argv) > 1 else "."
    os.chdir(source)
    rows = allowances(os.path.join("docs", "developing.md"))
    folders = sorted(d for d in os.listdir(".") if os.path.isdir(d) and not d.startswith(".")
                     and d not in UNCHECKED and not d.startswith("build"))
    problems = []
    for folder in folders:
        if folder not in rows:
            problems.append(f"{folder}/ has no row in the layers table of docs/developing.md")
            continue
        allowed = rows[folder] | {folder}
        for path, number, included in includes(folder):
            if included not in allowed:
                problems.append(f"{path}:{number}: includes {included}/, which the row of "
                                f"{folder}/ does not allow")
    for problem in problems:
        print(problem)
    print(f"{len(folders)} folders checked, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
