#!/usr/bin/env bash
# Installs the cli component into a fresh temporary prefix, as the README says, and checks
# what lands there: the program runs, the manual page formats without a warning, and the
# bash completion completes options, their values, file names and the merge-reports
# subcommand with its own options.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$1"
source_dir="$2"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# The README's install line names the folder scripts/demo.sh builds in.
demo_dir="$(sed -n -E 's/^build="\$\{QUILLMERE_BUILD_DIR:-(.*)\}"$/\1/p' "$source_dir/scripts/demo.sh")"
grep -q "cmake --install $demo_dir --component cli" "$source_dir/README.md" ||
    fail "README.md has no 'cmake --install $demo_dir --component cli' (demo.sh builds in $demo_dir)"

cmake --install "$build" --component cli --prefix "$prefix" >/dev/null
for file in bin/quillmere share/man/man1/quillmere.1 share/bash-completion/completions/quillmere; do
    [ -f "$prefix/$file" ] || fail "$file is not installed"
done
"$prefix/bin/quillmere" --version | grep -q '^quillmere ' || fail "the installed program does not run"

if command -v groff >/dev/null; then
    warnings="$(groff -man -Tutf8 -ww -z "$prefix/share/man/man1/quillmere.1" 2>&1)"
    [ -z "$warnings" ] || fail "groff warns about the manual page: $warnings"
fi

# Completion: the words typed (the last one being completed) and the expected replies.
export PATH="$prefix/bin:$PATH"
# shellcheck source=/dev/null
source "$prefix/share/bash-completion/completions/quillmere"
mkdir "$prefix/files" "$prefix/files/sub"
touch "$prefix/files/take1.wav" "$prefix/files/take2.flac" "$prefix/files/sides.csv"
cd "$prefix/files"
expect_completion() {
    local expected="$1"
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _quillmere
    local got=""
    [ ${#COMPREPLY[@]} -eq 0 ] || got="$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')"
    [ "$got" = "$expected" ] || fail "completing '$*': got '$got', expected '$expected'"
}
expect_completion "--jobs " quillmere --jo
expect_completion "--quiet " quillmere --qu
expect_completion "--subtype --surface " quillmere --su
expect_completion "aiff caf flac ogg rf64 w64 wav " quillmere --format ""
expect_completion "pcm16 pcm24 pcm32 " quillmere --subtype pcm
expect_completion "32 64 " quillmere --precision ""
expect_completion "take1.wav take2.flac " quillmere --preset ta
expect_completion "sub " quillmere -o s
expect_completion "" quillmere --filter ""
expect_completion "" quillmere --start ""
expect_completion "take1.wav take2.flac " quillmere take
expect_completion "take2.flac " quillmere -q take1.wav take2
# The subcommand, its own options and their values, and folders for its operands.
expect_completion "merge-reports " quillmere mer
expect_completion "--force --format " quillmere --fo
expect_completion "--force --help --output --quiet --summary " quillmere merge-reports --
expect_completion "--summary " quillmere merge-reports -q --su
expect_completion "take1.wav take2.flac " quillmere merge-reports -o ta
expect_completion "take1.wav take2.flac " quillmere merge-reports --summary ta
expect_completion "sub " quillmere merge-reports s
expect_completion "sub " quillmere merge-reports -o all.csv s

[ "$failures" -eq 0 ]
