#!/bin/bash
# Formats every C and C++ file of the repository with clang-format-19; with --check, changes
# nothing and fails, naming them, when any file is not formatted.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files -- '*.h' '*.hpp' '*.c' '*.cpp' '*.cc')
if [ "${1:-}" = --check ]; then
    bad=()
    for f in "${files[@]}"; do
        [ -f "$f" ] || continue
        clang-format-19 --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
    done
    if ((${#bad[@]})); then
        echo "Not formatted (make format fixes them):" >&2
        printf '  %s\n' "${bad[@]}" >&2
        exit 1
    fi
    echo "Formatting: ${#files[@]} files checked, all formatted."
else
    printf '%s\0' "${files[@]}" | xargs -0 -r clang-format-19 -i
fi
