#!/bin/bash
# Runs every fuzz target of build/fuzz/fuzz for the given number of seconds (60 by default), each
# with its corpus in build/fuzz/corpus/<target>, seeded from the committed corpus/<target> beside its
# source.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shopt -s nullglob
targets=(build/fuzz/fuzz/*)
if ((${#targets[@]} == 0)); then
    echo "fuzz: no fuzz targets in this build"
    exit 0
fi
for target in "${targets[@]}"; do
    name=$(basename "$target")
    corpus=build/fuzz/corpus/$name
    mkdir -p "$corpus"
    echo "fuzz: $name for ${seconds}s"
    seeds=$(find . -path ./build -prune -o -type d -path "*/corpus/$name" -print | head -n 1)
    "$target" -max_total_time="$seconds" -print_final_stats=1 "$corpus" ${seeds:+"$seeds"}
done
