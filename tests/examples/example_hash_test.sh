#!/usr/bin/env bash
# Generates the example recording into a fresh temporary folder and compares its SHA-256
# with the pinned one; an existing file is replaced only with -f.
# Usage: example_hash_test.sh GENERATOR EXPECTED_SHA256
set -euo pipefail
generator="$1"
expected="$2"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
check_hash() {
    local actual
    actual="$(sha256sum "$dir/example.wav" | cut -d' ' -f1)"
    if [ "$actual" != "$expected" ]; then
        echo "example recording ($1): SHA-256 $actual, expected $expected" >&2
        exit 1
    fi
}
"$generator" "$dir/example.wav" >/dev/null
check_hash "first run"

# An existing file is replaced only with -f; without it, it stays as it was.
printf 'keep' >"$dir/kept.wav"
if "$generator" "$dir/kept.wav" 2>"$dir/err" >/dev/null; then
    echo "an existing file was replaced without -f" >&2
    exit 1
fi
grep -q "kept.wav: exists (use -f to replace it)" "$dir/err" || { cat "$dir/err" >&2; exit 1; }
[ "$(cat "$dir/kept.wav")" = keep ] || { echo "the existing file changed" >&2; exit 1; }
"$generator" -f "$dir/example.wav" >/dev/null
check_hash "replaced with -f"
# Nothing but the two files: no temporary left behind.
[ "$(ls -A "$dir" | sort | tr '\n' ' ')" = "err example.wav kept.wav " ] || { ls -A "$dir" >&2; exit 1; }
