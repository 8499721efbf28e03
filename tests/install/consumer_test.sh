#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds a consumer against
# it with the exported CMake targets and with pkg-config; both must run.
set -euo pipefail
build_dir=$1
source_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
# The libraries' folder: lib, or the multiarch one under it.
libdir=$(dirname "$(find "$work/prefix" -name libkx375.so -print -quit)")
export PKG_CONFIG_PATH="$libdir/pkgconfig"
cmake -S "$source_dir/tests/install/consumer" -B "$work/build" -G Ninja \
  -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_C_COMPILER=cc >/dev/null
cmake --build "$work/build" >/dev/null
# The private device-interface library is found through libkx375's own
# search path, at link time and at run time.
for program in consumer_cmake consumer_pkgconfig; do
  LD_LIBRARY_PATH="$libdir" "$work/build/$program" | grep -qx 1
done
# Only the libraries' own headers are installed, and no development link or
# CMake package for the private libraries.
test "$(find "$work/prefix/include" -type f | sort | xargs -n1 basename | tr '\n' ' ')" = "kx375.h probix.h "
test "$(find "$work/prefix" -name '*.so' -printf '%f\n' | sort | tr '\n' ' ')" = "libkx375.so libprobix.so libzyn55xisp.so "
test -z "$(find "$work/prefix" -path '*cmake*' -name '*zyn_platform*')"
