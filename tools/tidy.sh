#!/bin/bash
# clang-tidy over the project's own sources of the native build, with the settings of .clang-tidy.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files -- '*.cpp')
run-clang-tidy-19 -quiet -p build/native "${files[@]}"
