#!/usr/bin/env bash
# Fails, naming the files, when a tracked C++ file differs from what clang-format makes of it
# with the repository's .clang-format. Fix with: clang-format -i FILE...
# Usage: scripts/check-format.sh [--no-deps]   (--no-deps: clang-format is known to be there)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ "${1:-}" != "--no-deps" ]; then
    source "$root/scripts/deps.sh"
fi
cd "$root"

mapfile -t files < <(git ls-files '*.cpp' '*.hpp' '*.h')
unformatted=()
for file in "${files[@]}"; do
    if ! clang-format --dry-run --Werror "$file" >/dev/null 2>&1; then
        unformatted+=("$file")
    fi
done
if [ ${#unformatted[@]} -gt 0 ]; then
    echo "not formatted with clang-format: ${unformatted[*]}" >&2
    exit 1
fi
echo "${#files[@]} C++ files formatted with clang-format"
