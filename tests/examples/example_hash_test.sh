#!/usr/bin/env bash
# Generates the example recording into a fresh temporary folder and compares its SHA-256
# with the pinned one.
# Usage: example_hash_test.sh GENERATOR EXPECTED_SHA256
set -euo pipefail
generator="$1"
expected="$2"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
"$generator" "$dir/example.wav" >/dev/null
actual="$(sha256sum "$dir/example.wav" | cut -d' ' -f1)"
if [ "$actual" != "$expected" ]; then
    echo "example recording: SHA-256 $actual, expected $expected" >&2
    exit 1
fi
