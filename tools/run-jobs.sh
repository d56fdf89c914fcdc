#!/bin/bash
# Runs the main job of each firmware named on the command line with build/bin/socsim, and says
# how each went. Fails when any job failed; a firmware that has no job in this build yet is named,
# and does not fail the run.
set -uo pipefail
cd "$(dirname "$0")/.."
passed=0 failed=0 absent=()
for firmware in "$@"; do
    echo "== $firmware"
    build/bin/socsim "$firmware"
    case $? in
        0) passed=$((passed + 1)) ;;
        2) absent+=("$firmware") ;;
        *) failed=$((failed + 1)) ;;
    esac
done
((${#absent[@]})) && echo "no job in this build yet: ${absent[*]}"
echo "jobs: $passed passed, $failed failed"
((failed == 0))
