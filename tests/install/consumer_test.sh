#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds a consumer against
# it with the exported CMake targets and with pkg-config; both must run.
set -euo pipefail
build_dir=$1
source_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
cmake -S "$source_dir/tests/install/consumer" -B "$work/build" -G Ninja \
  -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_C_COMPILER=cc >/dev/null
cmake --build "$work/build" >/dev/null
for program in consumer_cmake consumer_pkgconfig; do
  LD_LIBRARY_PATH="$work/prefix/lib" "$work/build/$program" | grep -qx 1
done
# Only the libraries' own headers are installed.
test "$(find "$work/prefix/include" -type f | sort | xargs -n1 basename | tr '\n' ' ')" = "kx375.h probix.h "
