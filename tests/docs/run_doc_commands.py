#!/usr/bin/env python3
"""Runs the command blocks of README.md, docs/*.md and the manual page's EXAMPLES.

Every fenced block of language sh (or bash, shell) is run with bash -e -o pipefail, the
blocks of one file in order, in a scratch copy of the source tree of that file's own, with
HOME inside it, the built quillmere and quillmere-example first on the PATH, the LV2
bundles in LV2_PATH, and fixtures under the names the examples use. In a console block each
line starting with "$ " is a command and the lines after it up to the next are its exact
standard output. Plain blocks (no language) are output or file contents and are not run.

An HTML comment on the line before a block marks it:
  <!-- not run: REASON -->                  never run, for the reason given;
  <!-- docs-test: long (REASON) -->         builds from scratch: run only with --long;
  <!-- docs-test: long, needs P1 P2 (REASON) -->   ... skipped, saying so, where a program
                                            P is missing and we are not root (whose blocks
                                            install what they need);
  <!-- docs-test: file NAME -->             the block is written to NAME before the blocks
                                            after it run;
  <!-- docs-test: output of the block above[, but the real-time factor] -->
                                            the block is the standard output of the last
                                            block that ran before it (but the part named).
In the manual page a line `.\\" not run: REASON` before an example's .RS marks it.

A block fails when a command in it fails, when a test program or ctest in it finds no
test to run, or when a file a comment names at the end of a line ("# build/plugin/X.so")
is not there afterwards. Blocks whose programs are missing are skipped and named.
Before any block runs, every link between the documents must name a file that exists and,
after a '#', one of its headings.

Usage: run_doc_commands.py --source DIR --quillmere BIN --example BIN [--build DIR]
                           [--lv2] [--long] [--only FILE] [--list]
With --long only the long blocks run (needs QUILLMERE_DOCS_LONG=1, else exit 77), all files
in one scratch tree, in the order README.md, docs/*.md.
QUILLMERE_DOCS_JOBS caps the parallel jobs of the builds the long blocks start.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
FAST_TIMEOUT = 300
LONG_TIMEOUT = 3 * 3600

# Programs that load the build's plug-in modules.
PLUGIN_HOSTS = {"ecasound", "lv2apply", "jalv", "lv2file", "carla", "ardour"}
NOT_RUN = re.compile(r"^\s*<!--\s*not run:\s*(\S.*?)\s*-->\s*$")
DOCS_TEST = re.compile(r"^\s*<!--\s*docs-test:\s*(.*?)\s*-->\s*$")
LONG = re.compile(r"^long(?:,\s*needs\s+([^()]+?))?\s*\((\S[^)]*)\)$")
FILE = re.compile(r"^file\s+(\S+)$")
OUTPUT = re.compile(r"^output of the block above(?:, but\s+(.+))?$")
# What an output block may leave out, by the words its mark uses.
VARIES = {"the real-time factor": (re.compile(r"\b[0-9.]+x real time"), "Nx real time")}
FENCE = re.compile(r"^(\s*)```\s*([\w-]*)\s*$")
RUN_LANGUAGES = {"sh", "bash", "shell"}
# Output that says a test command ran nothing, which passes as a success otherwise.
RAN_NOTHING = re.compile(r"No tests were found|Running 0 tests? from|\[  PASSED  \] 0 tests")
BUILTINS = {
    "cd", "echo", "export", "mkdir", "printf", "set", "test", "true", "false", "[", "for",
    "do", "done", "if", "then", "fi", "while", "source", ".", "exit", "cat", "ls", "rm",
    "cp", "mv",
}


class Block:
    def __init__(self, path, line, language, text, mark, reason="", needs=(), name=""):
        self.path = path
        self.line = line
        self.language = language
        self.text = text
        self.mark = mark  # "run", "console", "long", "not run", "file", "plain"
        self.reason = reason
        self.needs = list(needs)
        self.name = name
        self.stdout = ""

    def where(self):
        return f"{self.path}:{self.line}"


class DocError(Exception):
    pass


def markdown_blocks(path, text):
    lines = text.split("\n")
    blocks = []
    i = 0
    while i < len(lines):
        fence = FENCE.match(lines[i])
        if not fence:
            i += 1
            continue
        indent, language = fence.group(1), fence.group(2)
        start = i
        body = []
        i += 1
        while i < len(lines) and not re.match(r"^\s*```\s*$", lines[i]):
            line = lines[i]
            body.append(line[len(indent):] if line.startswith(indent) else line.lstrip())
            i += 1
        if i >= len(lines):
            raise DocError(f"{path}:{start + 1}: a block that is never closed")
        i += 1
        before = lines[start - 1] if start > 0 else ""
        content = "\n".join(body) + "\n"
        not_run = NOT_RUN.match(before)
        docs_test = DOCS_TEST.match(before)
        if before.strip().startswith("<!--") and not (not_run or docs_test):
            raise DocError(f"{path}:{start}: a comment before a block that marks nothing: "
                           f"{before.strip()} (not run: REASON, or docs-test: ...)")
        if not_run:
            blocks.append(Block(path, start + 1, language, content, "not run", not_run.group(1)))
        elif docs_test:
            what = docs_test.group(1)
            long_mark, file_mark = LONG.match(what), FILE.match(what)
            output_mark = OUTPUT.match(what)
            if output_mark:
                varies = output_mark.group(1) or ""
                if varies and varies not in VARIES:
                    raise DocError(f"{path}:{start}: unknown part of an output '{varies}' "
                                   f"(one of: {', '.join(VARIES)})")
                blocks.append(Block(path, start + 1, language, content, "output", varies))
            elif long_mark:
                needs = (long_mark.group(1) or "").split()
                blocks.append(Block(path, start + 1, language, content, "long",
                                    long_mark.group(2), needs))
            elif file_mark:
                blocks.append(Block(path, start + 1, language, content, "file",
                                    name=file_mark.group(1)))
            else:
                raise DocError(f"{path}:{start}: unknown mark '{what}'")
        elif language in RUN_LANGUAGES:
            blocks.append(Block(path, start + 1, language, content, "run"))
        elif language == "console":
            blocks.append(Block(path, start + 1, language, content, "console"))
        else:
            blocks.append(Block(path, start + 1, language, content, "plain"))
    return blocks


def unroff(line):
    text = re.sub(r"^\.(B|BR|BI|I|IR|RB)\s+", "", line)
    text = text.replace('"', "")
    text = re.sub(r"\\f[BIRP]", "", text)
    return text.replace("\\-", "-").replace("\\(en", "-").replace("\\e", "\\")


def manual_blocks(path, text):
    lines = text.split("\n")
    try:
        begin = lines.index(".SH EXAMPLES")
    except ValueError as missing:
        raise DocError(f"{path}: no EXAMPLES section") from missing
    blocks = []
    i = begin + 1
    while i < len(lines) and not lines[i].startswith(".SH"):
        if lines[i] != ".RS":
            i += 1
            continue
        start = i
        commands = []
        i += 1
        while lines[i] != ".RE":
            if lines[i] != ".br":
                commands.append(unroff(lines[i]))
            i += 1
        not_run = NOT_RUN.match("<!-- " + lines[start - 1][3:].strip() + " -->") \
            if lines[start - 1].startswith('.\\"') else None
        content = "\n".join(commands) + "\n"
        if not_run:
            blocks.append(Block(path, start + 1, "sh", content, "not run", not_run.group(1)))
        else:
            blocks.append(Block(path, start + 1, "sh", content, "run"))
        i += 1
    return blocks


def slug(heading):
    """The anchor GitHub gives a heading."""
    text = re.sub(r"[`*]", "", heading.strip().lower())
    return re.sub(r"[^\w\- ]", "", text).replace(" ", "-")


def broken_links(source, names):
    """Links between the documents whose file or heading does not exist."""
    def anchors(name):
        with open(os.path.join(source, name), encoding="utf-8") as f:
            text = re.sub(r"(?ms)^\s*```.*?^\s*```", "", f.read())
        return {slug(h) for h in re.findall(r"(?m)^#+\s+(.*)$", text)}

    problems = []
    for name in [n for n in names if n.endswith(".md")]:
        with open(os.path.join(source, name), encoding="utf-8") as f:
            text = f.read()
        for target in re.findall(r"\]\(([^)\s]+)\)", text):
            if re.match(r"^[a-z]+:", target):
                continue
            path, _, anchor = target.partition("#")
            linked = os.path.normpath(os.path.join(os.path.dirname(name), path)) if path else name
            if not os.path.exists(os.path.join(source, linked)):
                problems.append(f"{name}: a link to {target}, which does not exist")
            elif anchor and not (linked.endswith(".md") and anchor in anchors(linked)):
                problems.append(f"{name}: a link to {target}, a heading {linked} does not have")
    return problems


def documents(source):
    names = ["README.md"] + sorted(
        os.path.join("docs", name) for name in os.listdir(os.path.join(source, "docs"))
        if name.endswith(".md"))
    return names + ["cli/quillmere.1"]


def blocks_of(source, name):
    with open(os.path.join(source, name), encoding="utf-8") as f:
        text = f.read()
    return manual_blocks(name, text) if name.endswith(".1") else markdown_blocks(name, text)


def copy_tree(source, target):
    """The files git knows of (tracked, or new and not ignored), as they are now; outside a
    git checkout (an unpacked release), every file but the build folders."""
    listing = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                             cwd=source, capture_output=True)
    if listing.returncode != 0:
        shutil.copytree(source, target, symlinks=True, dirs_exist_ok=True,
                        ignore=lambda folder, names: [n for n in names if folder == source and
                                                      (n.startswith("build") or n == ".git")])
        return
    listed = listing.stdout
    for name in listed.decode().split("\0"):
        if not name or not os.path.lexists(os.path.join(source, name)):
            continue
        os.makedirs(os.path.dirname(os.path.join(target, name)), exist_ok=True)
        shutil.copy2(os.path.join(source, name), os.path.join(target, name), follow_symlinks=False)


def run(command, cwd, env, timeout=120):
    result = subprocess.run(command, cwd=cwd, env=env, timeout=timeout, text=True,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if result.returncode != 0:
        raise DocError(f"{' '.join(command)} exited with {result.returncode}:\n{result.stderr}")


def make_fixtures(folder, env):
    """Short damaged recordings and the files the examples name."""
    have = lambda program: shutil.which(program, path=env["PATH"]) is not None
    run(["quillmere-example", "in.wav"], folder, env)
    shutil.copy(os.path.join(folder, "in.wav"), os.path.join(folder, "transfer.wav"))
    for sub in ("side-a", "transfers", "repaired"):
        os.makedirs(os.path.join(folder, sub), exist_ok=True)
    if not have("sox"):
        return ["sox"]
    run(["sox", "in.wav", "in.flac"], folder, env)
    for name, start in (("side-a/1.wav", 0), ("side-a/2.wav", 3), ("transfers/a.wav", 1),
                        ("transfers/b.wav", 4), ("transfers/box12-a01.wav", 2),
                        ("transfers/box12-a02.wav", 5)):
        run(["sox", "in.wav", name, "trim", str(start), "2"], folder, env)
    # Two minutes, for the examples that take an excerpt from a minute on.
    run(["sox", "in.wav", "side-b.wav", "repeat", "14"], folder, env)
    if have("ffmpeg"):
        run(["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
             "color=c=black:s=32x32:r=5:d=2", "-i", "side-a/1.wav", "-shortest", "-c:v",
             "ffv1", "-c:a", "pcm_s16le", "tape.mkv"], folder, env)
    return []


def programs_of(text):
    """The programs a block's commands start, by name (not paths, not shell builtins)."""
    joined = re.sub(r"\\\n", " ", text)
    programs = []
    for line in joined.split("\n"):
        line = line.split(" #")[0].strip()
        if not line or line.startswith("#"):
            continue
        for segment in re.split(r"\|\||&&|\||;", line):
            words = segment.split()
            while words and re.match(r"^\w+=", words[0]):
                words = words[1:]
            if words and "/" not in words[0] and words[0] not in BUILTINS:
                programs.append(words[0])
    return programs


def shell(text, cwd, env, timeout):
    return subprocess.run(["bash", "-e", "-o", "pipefail", "-c", text], cwd=cwd, env=env,
                          stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=timeout)


def run_block(block, cwd, env, timeout):
    """None when the block did what it says, else what went wrong."""
    if block.mark == "console":
        chunks = re.split(r"(?m)^\$ ", block.text)
        if chunks[0].strip():
            return "a console block must start with a '$ ' command"
        for chunk in chunks[1:]:
            command, _, expected = chunk.partition("\n")
            result = shell(command, cwd, env, timeout)
            if result.returncode != 0:
                return f"'{command}' exited with {result.returncode}:\n{result.stderr}"
            if result.stdout != expected:
                return (f"'{command}' printed:\n{result.stdout}which the block does not show:\n"
                        f"{expected}")
        return None
    result = shell(block.text, cwd, env, timeout)
    block.stdout = result.stdout
    output = result.stdout + result.stderr
    if result.returncode != 0:
        return f"exited with {result.returncode}:\n{output[-4000:]}"
    if RAN_NOTHING.search(output):
        return f"a test command in it ran no test:\n{output[-4000:]}"
    for path in promised_paths(block.text):
        if not os.path.exists(os.path.join(cwd, os.path.expanduser(path.replace(
                "~", env["HOME"], 1) if path.startswith("~") else path))):
            return f"a comment in it names {path}, which the block did not make"
    return None


def promised_paths(text):
    """The files a block's comments say its commands make ("... # build/plugin/X.so")."""
    return re.findall(r"(?m)\s#\s+((?:build|dist\w*|~)/\S+)\s*$", text)


def same_output(block, printed):
    """None when `printed` is what the output block shows, but the part it says varies."""
    shown = block.text
    if block.reason:
        pattern, placeholder = VARIES[block.reason]
        shown, printed = pattern.sub(placeholder, shown), pattern.sub(placeholder, printed)
    if printed == shown:
        return None
    return f"the block above printed:\n{printed}which this block does not show:\n{shown}"


def environment(scratch, args, lv2_path):
    env = dict(os.environ)
    bin_dir = os.path.join(scratch, ".bin")
    os.makedirs(bin_dir, exist_ok=True)
    for name, target in (("quillmere", args.quillmere), ("quillmere-example", args.example)):
        os.symlink(os.path.abspath(target), os.path.join(bin_dir, name))
    jobs = os.environ.get("QUILLMERE_DOCS_JOBS")
    if jobs:
        # The builds the blocks start (cmake --build, and scripts that ask nproc) use at
        # most this many jobs.
        env["CMAKE_BUILD_PARALLEL_LEVEL"] = jobs
        with open(os.path.join(bin_dir, "nproc"), "w") as f:
            f.write(f"#!/bin/sh\necho {int(jobs)}\n")
        os.chmod(os.path.join(bin_dir, "nproc"), 0o755)
    env["PATH"] = bin_dir + os.pathsep + env.get("PATH", "")
    env["HOME"] = os.path.join(scratch, "home")
    env["TMPDIR"] = os.path.join(scratch, "tmp")
    for folder in (env["HOME"], env["TMPDIR"]):
        os.makedirs(folder, exist_ok=True)
    env.pop("QUILLMERE_BUILD_DIR", None)
    if lv2_path:
        env["LV2_PATH"] = lv2_path
    return env


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("--quillmere", required=True)
    parser.add_argument("--example", required=True)
    parser.add_argument("--build")
    parser.add_argument("--lv2", action="store_true", help="install the build's LV2 bundles")
    parser.add_argument("--long", action="store_true")
    parser.add_argument("--sanitized", action="store_true",
                        help="the build is sanitized: hosts that load its plug-ins cannot run")
    parser.add_argument("--only", action="append", help="only this document (repeatable)")
    parser.add_argument("--list", action="store_true", help="list the blocks and their marks")
    args = parser.parse_args()
    for name in ("source", "quillmere", "example", "build"):
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))

    names = args.only or documents(args.source)
    try:
        per_file = [(name, blocks_of(args.source, name)) for name in names]
    except DocError as error:
        print(f"FAIL: {error}")
        return 1
    links = broken_links(args.source, names)
    for problem in links:
        print(f"FAIL: {problem}")
    if links:
        return 1
    if args.list:
        for name, blocks in per_file:
            for block in blocks:
                if block.mark != "plain":
                    print(f"{block.where()}: {block.mark}"
                          + (f" ({block.reason})" if block.reason else ""))
        return 0
    if args.long and os.environ.get("QUILLMERE_DOCS_LONG") != "1":
        print("skipped: the long blocks (builds from scratch, cross builds) run only with "
              "QUILLMERE_DOCS_LONG=1, as .ci/run sets it")
        return SKIP

    failures, skipped, ran = [], [], 0
    with tempfile.TemporaryDirectory(prefix="quillmere-docs-") as scratch:
        lv2_path = None
        if args.lv2 and args.build:
            prefix = os.path.join(scratch, "lv2-prefix")
            run(["cmake", "--install", args.build, "--component", "lv2", "--prefix", prefix],
                scratch, dict(os.environ))
            lv2_path = os.path.join(prefix, "lib", "lv2")
        env = environment(scratch, args, lv2_path)
        # Fast blocks: a tree of their own per file. Long blocks: one tree for all, so that
        # a build one document makes serves the next.
        trees = {}
        for name, blocks in per_file:
            wanted = [b for b in blocks if b.mark in (("long",) if args.long
                                                     else ("run", "console"))]
            if not wanted:
                continue
            tree = os.path.join(scratch, "tree" if args.long else "tree-" + name.replace("/", "-"))
            if tree not in trees:
                os.makedirs(tree)
                copy_tree(args.source, tree)
                trees[tree] = make_fixtures(tree, env)
            missing_fixtures = trees[tree]
            last_ran = None
            for block in blocks:
                if block.mark == "output":
                    if last_ran is not None:
                        problem = same_output(block, last_ran.stdout)
                        if problem:
                            failures.append(f"{block.where()}: {problem}")
                            print(f"FAIL: {failures[-1]}", flush=True)
                    continue
                last_ran = None
                if block.mark == "file":
                    with open(os.path.join(tree, block.name), "w", encoding="utf-8") as f:
                        f.write(block.text)
                    continue
                if block not in wanted:
                    continue
                commands = block.text if block.mark != "console" else "\n".join(
                    line[2:] for line in block.text.split("\n") if line.startswith("$ "))
                needed = [p for p in block.needs + programs_of(commands)
                          if shutil.which(p, path=env["PATH"]) is None]
                if block.mark == "long" and needed and os.getuid() == 0:
                    needed = [p for p in needed if p not in block.needs]
                if missing_fixtures:
                    needed += missing_fixtures
                if needed:
                    skipped.append(f"{block.where()}: needs {', '.join(sorted(set(needed)))}")
                    continue
                # A host that is no sanitized program cannot load a sanitized plug-in module.
                hosts = [p for p in programs_of(commands) if p in PLUGIN_HOSTS]
                if args.sanitized and hosts:
                    skipped.append(f"{block.where()}: {', '.join(sorted(set(hosts)))} cannot "
                                   "load the sanitized plug-in modules")
                    continue
                timeout = LONG_TIMEOUT if args.long else FAST_TIMEOUT
                print(f"== {block.where()}", flush=True)
                try:
                    problem = run_block(block, tree, env, timeout)
                except subprocess.TimeoutExpired:
                    problem = f"did not end within {timeout} s"
                ran += 1
                last_ran = block if not problem else None
                if problem:
                    failures.append(f"{block.where()}: {problem}")
                    print(f"FAIL: {failures[-1]}", flush=True)

    for line in skipped:
        print(f"skipped: {line}")
    print(f"{ran} blocks run, {len(failures)} failed, {len(skipped)} skipped")
    if failures:
        return 1
    if ran == 0:
        print("skipped: no block could run")
        return SKIP
    return 0


if __name__ == "__main__":
    sys.exit(main())
