#!/usr/bin/env bash
# Builds the project and runs every test.
#   scripts/test.sh           developer build (gcc): unit, e2e and gui tests
#   scripts/test.sh asan      clang build with ASan+UBSan: the same tests plus short fuzz runs
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${1:-dev}
scripts/install-deps.sh

jobs=$(nproc)
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs"
ctest --preset "$preset" -j "$jobs"
