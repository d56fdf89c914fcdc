#!/bin/bash
# Plants the fault of sim/fuzz/planted_fault.cpp in a firmware's fuzz target, lets the fuzzer
# search for it from one harmless input of two letters, and replays the file it kept: the replay
# must end in the same fault, and the same file must pass once the fault is switched off.
set -uo pipefail
fuzzer=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus"
printf 'Aa' >"$work/corpus/seed"
export ASAN_OPTIONS=detect_leaks=0
fail() {
    echo "planted fault: $1"
    tail -n 30 "$2"
    exit 1
}

if SIM_FUZZ_PLANTED_FAULT=1 "$fuzzer" -seed=1 -max_len=2 -only_ascii=1 -max_total_time=240 \
    -artifact_prefix="$work/" "$work/corpus" >"$work/search.log" 2>&1; then
    fail "the fuzzer did not find it" "$work/search.log"
fi
grep -q "fuzz: the planted fault" "$work/search.log" ||
    fail "the fuzzer stopped on something else" "$work/search.log"
found=("$work"/crash-*)
[ -f "${found[0]}" ] || fail "no file kept" "$work/search.log"
grep -E "^#[0-9]+" "$work/search.log" | tail -n 1

if SIM_FUZZ_PLANTED_FAULT=1 "$fuzzer" "${found[0]}" >"$work/replay.log" 2>&1; then
    fail "the kept file does not replay it" "$work/replay.log"
fi
grep -q "fuzz: the planted fault" "$work/replay.log" ||
    fail "the kept file replays something else" "$work/replay.log"

"$fuzzer" "${found[0]}" >"$work/off.log" 2>&1 || fail "the kept file fails without the fault" "$work/off.log"
echo "planted fault: found and replayed from $(basename "${found[0]}")"
