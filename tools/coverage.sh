#!/bin/bash
# Builds the native tests with source-based coverage, runs their native cases and reports, by
# firmware folder, how much of the firmware they run, then the firmware functions that no case
# enters, largest first. A tool to look with: it fails only when the build does.
#
#   tools/coverage.sh [ctest arguments]      e.g. tools/coverage.sh -R '^vigil'
#
# The emulated cases and the socsim jobs are left out (they run the images, which carry no
# counters), and so are the ten-minute cases unless COVERAGE_ALL=1. The report is
# build/coverage/report.txt; `tools/coverage.sh --report` writes it again from the last run.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
dir=build/coverage
profiles=$dir/profiles
exclude='Emulated|socsim'
[ "${COVERAGE_ALL:-0}" = 1 ] || exclude="$exclude|TenMinutes"
if [ "${1:-}" = --report ]; then
    shift
else
    tools/configure.sh coverage
    cmake --build --preset coverage -j "$JOBS"
    rm -rf "$profiles"
    mkdir -p "$profiles"
    # A failing case still counts what it ran; the log says which failed.
    LLVM_PROFILE_FILE="$PWD/$profiles/%p-%m.profraw" ctest --preset coverage -j "$JOBS" \
        -E "$exclude" "$@" >"$dir/ctest.log" 2>&1 || true
    grep -E 'tests passed|\(Failed\)|\(Timeout\)' "$dir/ctest.log" || true
fi

llvm-profdata-19 merge -sparse -o "$dir/merged.profdata" "$profiles"/*.profraw
# Every program that a case runs, once.
ctest --preset coverage --show-only=json-v1 -E "$exclude" "$@" |
    python3 -c 'import json,sys
seen=set()
for t in json.load(sys.stdin).get("tests", []):
    c=t.get("command") or []
    if c and c[0] not in seen:
        seen.add(c[0]); print(c[0])' >"$dir/programs.txt"
objects=()
first=
while read -r program; do
    # Only the build's own programs: a case may also run a script through an interpreter.
    case $program in "$PWD/$dir"/*) ;; *) continue ;; esac
    [ -x "$program" ] || continue
    if [ -z "$first" ]; then first=$program; else objects+=(-object "$program"); fi
done <"$dir/programs.txt"

# Only the firmware counts: the simulator, the tests and the host's code are left out.
ignore='(^|/)(sim|tests|tools|build|bench|fuzz)/|_test\.cpp$|_bench\.cpp$|_fuzz\.cpp$|^/usr/'
llvm-cov-19 export -format=text -skip-expansions -instr-profile "$dir/merged.profdata" \
    -ignore-filename-regex="$ignore" "$first" "${objects[@]}" >"$dir/export.json"
python3 tools/coverage_report.py "$dir/export.json" "$PWD" | tee "$dir/report.txt"
