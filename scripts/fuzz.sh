#!/usr/bin/env bash
# Builds the asan preset's fuzz targets and runs each for MINUTES minutes, one
# after the other, on the corpus folder its short CTest run uses (what a run
# finds stays there for the next). CI keeps the short runs of scripts/test.sh asan.
#   scripts/fuzz.sh MINUTES
set -euo pipefail
cd "$(dirname "$0")/.."

minutes=${1:-}
if [[ ! $minutes =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: scripts/fuzz.sh MINUTES (minutes per fuzz target, a whole number above 0)" >&2
    exit 2
fi
scripts/install-deps.sh

build=build/asan
cmake --preset asan >/dev/null
mapfile -t targets < <(ctest --test-dir "$build" -N -L fuzz | sed -n 's/^ *Test *#[0-9]*: fuzz\.//p')
if [[ ${#targets[@]} -eq 0 ]]; then
    echo "fuzz.sh: the asan preset has no fuzz targets" >&2
    exit 1
fi
cmake --build --preset asan -j "$(nproc)" --target "${targets[@]}"

failed=()
for target in "${targets[@]}"; do
    corpus=$(find "$build" -type d -name "${target}_corpus" -print -quit)
    echo "== $target: $minutes min on $corpus"
    if ! "$build/bin/$target" -max_total_time=$((minutes * 60)) -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$build/$target-" "$corpus"; then
        failed+=("$target")
    fi
done
if [[ ${#failed[@]} -gt 0 ]]; then
    echo "fuzz.sh: ${failed[*]} failed; the inputs that did it are $build/<target>-crash-* (leak-, timeout-, oom-)" >&2
    exit 1
fi
echo "fuzz.sh: ${#targets[@]} targets ran clean for $minutes min each"
