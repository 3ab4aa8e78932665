#!/usr/bin/env bash
# A short coverage-guided fuzzing run of every fuzz target (libFuzzer): ./test --fuzz [seconds]
# Installs clang and its fuzzing runtime when missing, builds the instrumented targets in
# build-fuzz/ (configured once), then runs each target for the given seconds (default 60) on a
# work corpus in build-fuzz/corpus/<target>/, seeded from the inputs kept in the tree. A crash
# input is written to build-fuzz/artifacts/<target>/ and fails the run; once mended, it goes to
# tests/fuzz/crashes/<target>/, which ./test replays from then on.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}
build=${ZELVO_FUZZ_BUILD:-$root/build-fuzz}
# shellcheck source=scripts/packages.sh
source "$root/scripts/packages.sh"
zelvo_install_packages
zelvo_install_packages clang libclang-rt-14-dev
if ! command -v clang++ >/dev/null; then
    echo "fuzz: clang++ not found (Debian package clang)" >&2
    exit 1
fi
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
        -DZELVO_FUZZ=ON >/dev/null
fi
targets=(xjsonreader propertyengine requestframer)
cmake --build "$build" --target "${targets[@]/%/_fuzz}" -- -j"$(nproc)"

declare -A seeds=(
    [xjsonreader]="$root/tests/data/json/accept $root/tests/data/json/reject"
    [propertyengine]="$root/tests/data/json/accept"
    [requestframer]="$root/tests/data/http/framer"
)
status=0
for t in "${targets[@]}"; do
    corpus="$build/corpus/$t"
    artifacts="$build/artifacts/$t"
    mkdir -p "$corpus" "$artifacts"
    crashes=()
    [[ -d "$root/tests/fuzz/crashes/$t" ]] && crashes=("$root/tests/fuzz/crashes/$t")
    echo "== $t: ${seconds} s =="
    # With pipefail the pipeline fails with the fuzzer's status; the filter's own (no line kept)
    # does not count.
    found=0
    # shellcheck disable=SC2086
    "$build/tests/fuzz/${t}_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$artifacts/" "$corpus" ${seeds[$t]} "${crashes[@]}" 2>&1 |
        { grep -E '^(#[0-9]+ +DONE|stat::|==[0-9]+==|SUMMARY|artifact_prefix|Test unit written|INFO: (Loaded|seed corpus))' ||
            true; } || found=$?
    if [[ $found -ne 0 ]]; then
        echo "fuzz: $t found a failing input: see $artifacts/" >&2
        status=1
    fi
done
exit $status
