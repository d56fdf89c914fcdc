#!/bin/bash
# Formats every C and C++ file of the repository with clang-format-19; with --check, changes
# nothing and fails, naming them, when any file is not formatted. Both spread the files over every
# processor.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files -- '*.h' '*.hpp' '*.c' '*.cpp' '*.cc')
jobs=$(nproc)
if [ "${1:-}" = --check ]; then
    # Each worker checks a batch and prints the files that are not formatted; a file deleted but
    # not yet staged is passed over.
    # A worker that fails itself (not a file it found unformatted) fails the check.
    list=$(mktemp)
    trap 'rm -f "$list"' EXIT
    printf '%s\0' "${files[@]}" | xargs -0 -r -P "$jobs" -n 32 sh -c '
        for f; do
            [ -f "$f" ] || continue
            clang-format-19 --dry-run --Werror "$f" >/dev/null 2>&1 || printf "%s\n" "$f"
        done' sh >"$list"
    mapfile -t bad < <(sort "$list")
    if ((${#bad[@]})); then
        echo "Not formatted (make format fixes them):" >&2
        printf '  %s\n' "${bad[@]}" >&2
        exit 1
    fi
    echo "Formatting: ${#files[@]} files checked, all formatted."
else
    printf '%s\0' "${files[@]}" | xargs -0 -r -P "$jobs" -n 32 clang-format-19 -i
fi
