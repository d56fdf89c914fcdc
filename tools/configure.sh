#!/bin/bash
# Configures the build of one preset. A toolchain file or the presets newer than the build's cache
# mean a fresh configure, since the cache keeps the compiler flags it was first given.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=$1
cache=build/$preset/CMakeCache.txt
fresh=()
if [ -f "$cache" ]; then
    for input in cmake/toolchain-*.cmake CMakePresets.json; do
        if [ "$input" -nt "$cache" ]; then
            fresh=(--fresh)
        fi
    done
fi
cmake --preset "$preset" "${fresh[@]}" >/dev/null
# Editors and clang-tidy find the native build's compile commands at the top of the tree.
if [ "$preset" = native ] && [ ! -e compile_commands.json ]; then
    ln -s build/native/compile_commands.json compile_commands.json
fi
