#!/bin/bash
# Runs every benchmark of build/tools/bench, prints their figures as a table, and writes them to
# build/bench.json as one flat map of name to number.
#
# A benchmark is an executable (a *_bench.cpp) that prints one figure per line as "name value",
# where value is a number; other lines pass through to the terminal. It exits 0 unless it failed.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build/tools/bench
out=build/bench.json
figures=$(mktemp)
trap 'rm -f "$figures"' EXIT

status=0
shopt -s nullglob
for bench in "$dir"/*; do
    [ -x "$bench" ] || continue
    if ! "$bench" >"$figures.one" 2>&1; then
        echo "bench: $(basename "$bench") failed:" >&2
        cat "$figures.one" >&2
        status=1
    fi
    grep -E '^[A-Za-z0-9_.:/-]+ -?[0-9]+(\.[0-9]+)?([eE][-+]?[0-9]+)?$' "$figures.one" >>"$figures" || true
    grep -vE '^[A-Za-z0-9_.:/-]+ -?[0-9]+(\.[0-9]+)?([eE][-+]?[0-9]+)?$' "$figures.one" || true
    rm -f "$figures.one"
done

printf '%-56s %16s\n' benchmark value
printf '%-56s %16s\n' --------- -----
sort "$figures" | awk '{ printf "%-56s %16s\n", $1, $2 }'
sort "$figures" | awk 'BEGIN { printf "{" } { printf "%s\n  \"%s\": %s", (NR > 1 ? "," : ""), $1, $2 }
    END { printf "\n}\n" }' >"$out"
echo "wrote $out"
exit $status
