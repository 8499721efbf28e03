#!/usr/bin/env bash
# Builds the release preset and runs every benchmark program, then prints one
# table: each measure, its baseline (measured in the same run), the value (a
# ratio to the baseline unless the row says otherwise), the goal and whether
# it is met. bench/README.md explains each baseline. Speed depends on a quiet
# machine: the load average before and after the run is printed with the table.
#   scripts/bench.sh               build with one job per core
#   JOBS=1 scripts/bench.sh        build with one job
# Exit code 1 when a goal is missed or a program fails.
set -euo pipefail
cd "$(dirname "$0")/.."

benches=(kx375_bench isp_exchange_bench net_download_bench daemon_idle_bench image_load_bench probix_bench
         production_bench)
jobs=${JOBS:-$(nproc)}
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs" --target "${benches[@]}"

# Each program's whole output stays beside the build for a closer look.
out=build/release/bench-output
mkdir -p "$out"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
status=0
for bench in "${benches[@]}"; do
    echo "running $bench" >&2
    if ! "build/release/bin/$bench" >"$out/$bench.txt" 2>&1; then
        echo "$bench failed; its output:" >&2
        cat "$out/$bench.txt" >&2
        status=1
    fi
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

echo
{
    echo "measure|baseline|value|goal|met"
    for bench in "${benches[@]}"; do
        grep -h '^table|' "$out/$bench.txt" | cut -d'|' -f2- || true
    done
} | column -t -s '|'
echo
echo "load average (1, 5, 15 min) before: $load_before, after: $load_after; $(nproc) cores"
echo "each program's output: $out/"
if grep -hq '^table|.*|MISSED$' "$out"/*.txt; then
    status=1
fi
exit "$status"
