#!/usr/bin/env python3
"""Checks that the compiler itself refuses an include a library's row of the layers table
(docs/developing.md) does not allow: for every library target of a layer folder, it takes
the compile command of one of the target's own sources from compile_commands.json, the very
flags its sources are built with, and preprocesses with it a probe that includes a header of
another folder. An include of a folder that is neither the target's own, nor in its row, nor
reached through the headers of the folders it may include (render/render.hpp holds the
interpolation's settings, so what includes render/ reaches interpolation/) must fail for
want of the file ("No such file or directory" from GCC, "file not found" from clang), naming
the header. Where a row allows a folder only through one
of its libraries ("`vst24/` (only `quillmere_vst24_text`"), every header of that folder the
library's own include root (<build>/layers/LIBRARY/) does not show must fail likewise. A
probe including the target's own header must pass, so that a failure means what it says.

Usage: check_compiler_refuses.py SOURCE_DIR BUILD_DIR. Exits 1 naming every include that
compiled where it must not (or a probe that failed where it must not), 0 when none did."""
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_layers import UNCHECKED, allowances  # noqa: E402

HEADER_SUFFIXES = (".hpp", ".h", ".hpp.in")


def probe_header(source, folder, headers_only=False):
    """A file of FOLDER to include, by its path from the project root: its first header (a
    generated one by the name it is generated under), else its first source."""
    names = sorted(os.listdir(os.path.join(source, folder)))
    for suffixes in (HEADER_SUFFIXES,) if headers_only else (HEADER_SUFFIXES, (".cpp", ".c")):
        for name in names:
            if name.endswith(suffixes):
                return f"{folder}/{name[:-3] if name.endswith('.in') else name}"
    return None


def headers_include(source, folder):
    """The folders that FOLDER's headers include."""
    found = set()
    for name in os.listdir(os.path.join(source, folder)):
        if name.endswith(HEADER_SUFFIXES):
            with open(os.path.join(source, folder, name), encoding="utf-8") as f:
                found.update(re.findall(r'^\s*#\s*include\s+"([a-z_0-9]+)/', f.read(), re.M))
    return found


def only_through(table_path):
    """{folder: [(allowed folder, library)]}: the folders a row allows only through one of
    their libraries."""
    found = {}
    for line in open(table_path, encoding="utf-8"):
        match = re.match(r"^\| `([a-z_0-9]+)/` \|(.*)\|\s*$", line)
        if match:
            cell = match.group(2).split(" | ")[-1]
            found[match.group(1)] = re.findall(r"`([a-z_0-9]+)/` \(only `(quillmere_[a-z_0-9]+)`",
                                               cell)
    return found


def reachable(source, rows, folder):
    """FOLDER, its row, and what the headers of those include, transitively."""
    seen = set()
    todo = [folder, *rows[folder]]
    while todo:
        current = todo.pop()
        if current in seen or current not in rows:
            continue
        seen.add(current)
        todo.extend(headers_include(source, current))
    return seen


def targets(source, build):
    """{target: (folder, compile command entry, its arguments)}: one source of each target
    that a layer folder defines (not the test programs that build a layer's sources again)."""
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    found = {}
    for entry in entries:
        path = os.path.relpath(os.path.realpath(entry["file"]), os.path.realpath(source))
        folder = path.split(os.sep)[0]
        command = entry.get("arguments") or shlex.split(entry["command"])
        output = entry.get("output") or command[command.index("-o") + 1]
        match = re.match(r"(.*/)?CMakeFiles/([^/]+)\.dir/", output)
        if match and match.group(1) == folder + "/" and folder not in UNCHECKED:
            found.setdefault(match.group(2), (folder, entry, command))
    return found


def preprocess(number, entry, command, include, scratch):
    """Runs the target's compile command on a probe holding `#include "INCLUDE"`, preprocessing
    only, the probe a file of its own (NUMBER) as the probes run in parallel. Returns (passed,
    diagnostics)."""
    probe = os.path.join(scratch, f"probe{number}.cpp")
    with open(probe, "w", encoding="utf-8") as f:
        f.write(f'#include "{include}"\n')
    args = []
    skip = 0
    for arg in command:
        if skip:
            skip -= 1
        elif arg in ("-o", "-MT", "-MF", "-MQ"):
            skip = 1
        elif arg in ("-c", "-MD", "-MMD", entry["file"]) or arg.endswith(entry["file"]):
            pass
        else:
            args.append(arg)
    args += ["-E", "-o", os.devnull, probe]
    result = subprocess.run(args, cwd=entry["directory"], capture_output=True, text=True)
    return result.returncode == 0, result.stderr


def main():
    source, build = sys.argv[1], sys.argv[2]
    table = os.path.join(source, "docs", "developing.md")
    rows = allowances(table)
    restricted = only_through(table)
    found = targets(source, build)
    checks = []
    problems = []
    for target, (folder, entry, command) in sorted(found.items()):
        if folder not in rows:
            continue
        # The control: a header of its own folder, or of its row's first folder that has one
        # (lv2/ and examples/ hold sources only).
        own = next(filter(None, (probe_header(source, f, headers_only=True)
                                 for f in [folder, *sorted(rows[folder])] if f in rows)), None)
        if own:
            checks.append((target, folder, own, True, entry, command))
        layers = {f for f in rows if f not in UNCHECKED}
        for other in sorted(layers - reachable(source, rows, folder)):
            header = probe_header(source, other)
            if header:
                checks.append((target, folder, header, False, entry, command))
        for other, library in restricted.get(folder, []):
            view = os.path.join(build, "layers", library, other)
            if not os.path.isdir(view):
                problems.append(f"the row of {folder}/ allows {other}/ only through {library}, "
                                f"which shows no headers of its own ({view})")
                continue
            shown = set(os.listdir(view))
            for name in sorted(os.listdir(os.path.join(source, other))):
                if name.endswith(HEADER_SUFFIXES) and name not in shown:
                    checks.append((target, folder, f"{other}/{name}", False, entry, command))
    with tempfile.TemporaryDirectory() as scratch, \
            concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        results = pool.map(lambda n: preprocess(n, checks[n][4], checks[n][5], checks[n][2],
                                                scratch), range(len(checks)))
        for (target, folder, header, allowed, _, _), (passed, errors) in zip(checks, results):
            if allowed and not passed:
                problems.append(f"{target} ({folder}/): {header} does not compile:\n"
                                f"{errors}")
            elif not allowed and passed:
                problems.append(f"{target} ({folder}/): #include \"{header}\" compiles, but the "
                                f"row of {folder}/ does not allow {header.split('/')[0]}/")
            elif not allowed and not re.search(re.escape(header) + r"'?:? (No such file|file "
                                               r"not found)", errors):
                problems.append(f"{target} ({folder}/): #include \"{header}\" fails, but not "
                                f"for want of the file:\n{errors}")
    for problem in problems:
        print(problem)
    refused = sum(1 for c in checks if not c[3])
    print(f"{len(found)} targets, {refused} forbidden includes probed, {len(problems)} problems")
    return 1 if problems or not refused else 0


if __name__ == "__main__":
    sys.exit(main())
