#!/usr/bin/env bash
# Builds the project and runs every test.
#   scripts/test.sh           developer build (gcc): unit, e2e and gui tests
#   scripts/test.sh asan      clang build with ASan+UBSan: the same tests plus short fuzz runs
#   scripts/test.sh tsan      clang build with ThreadSanitizer of the threaded parts only (driver
#                             core, libkx375, the lab that hosts the driver, ISP session and
#                             application model): the build and test presets name the targets and tests
#   scripts/test.sh kernel    developer build of the programs, then the USB and HID checks against a
#                             real kernel in a virtual machine (tests/kernel/run.sh)
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${1:-dev}
scripts/install-deps.sh

if [[ $preset == kernel ]]; then
  cmake --preset dev >/dev/null
  cmake --build --preset dev -j "$(nproc)" --target zynsim zynisp zynlinkd zynlink
  exec tests/kernel/run.sh build/dev/bin
fi

jobs=$(nproc)
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs"
ctest --preset "$preset" -j "$jobs"
