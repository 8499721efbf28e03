#!/usr/bin/env bash
# Builds the Debian packages (release build with debug information, products
# only), checks each with lintian (no errors), installs them,
# downloads an image with the installed zynisp into a lab chip of the
# installed zynsim, checks the chip's flash, and removes the packages.
#   tests/install/package_smoke.sh [BUILD_DIR]     (default build/package)
# As root the packages are installed with apt-get; otherwise they are
# unpacked with dpkg -x into a temporary root and run from there.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/package}
jobs=${ZYN_JOBS:-$(nproc)}

cmake --preset release -B "$build" -DZYN_BUILD_TESTS=OFF -DZYN_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build" -j "$jobs"
rm -f "$build"/*.deb "$build"/*.ddeb
(cd "$build" && cpack -G DEB >/dev/null)
packages=(zyn-tools zyn-tools-gui zyn-tools-lab libkx375-2 libkx375-dev libprobix2 libprobix-dev)
debs=()
for name in "${packages[@]}"; do
  deb=$(ls "$build"/${name}_*.deb)
  debs+=("$PWD/$deb")
done

# lintian: no errors on any package. The debug-symbol packages skip the
# tags listed, with their reasons, in lintian-suppressions.
lintian --fail-on error "${debs[@]}"
suppress=$(grep -v '^#' tests/install/lintian-suppressions | cut -f1 | paste -sd, -)
lintian --fail-on error --suppress-tags "$suppress" "$build"/*.ddeb

work=$(mktemp -d)
lab_pid=
installed=false
cleanup() {
  if [[ -n $lab_pid ]]; then kill "$lab_pid" 2>/dev/null || true; fi
  if $installed; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${packages[@]}" >/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

if [[ $(id -u) -eq 0 ]]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${debs[@]}" >/dev/null
  installed=true
  usr=/usr
else
  echo "package smoke test: not root, so the packages are unpacked into $work/root, not installed"
  for deb in "${debs[@]}"; do dpkg -x "$deb" "$work/root"; done
  usr=$work/root/usr
  export LD_LIBRARY_PATH=$usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
fi

fail() { echo "package smoke test: $*" >&2; exit 1; }

# What each package must bring.
ma=lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for file in bin/zynisp bin/zynlink bin/zynlinkd bin/zynsim bin/zynisptool bin/zyn-linkutility \
            $ma/libkx375.so.2 $ma/libprobix.so.2 $ma/libkx375.so $ma/pkgconfig/kx375.pc \
            $ma/cmake/kx375/kx375-config.cmake include/zyn/kx375.h \
            $ma/zyn-tools/libzyn55xisp.so $ma/zyn-tools/libzyn_platform_devif.so.2 \
            share/doc/libkx375-2/copyright share/doc/zyn-tools/changelog.gz \
            share/metainfo/zynisptool.metainfo.xml share/man/man1/zynisptool.1.gz \
            share/man/man1/zyn-linkutility.1.gz \
            lib/udev/rules.d/70-zyn-usb.rules lib/systemd/user/zynlinkd.service \
            share/zyn-tools/ChipType/typeall.zcfg share/doc/zyn-tools/exit-codes.md \
            share/applications/zynisptool.desktop share/icons/hicolor/scalable/apps/zynisptool.svg \
            share/man/man1/zynisp.1.gz share/man/man1/zynlink.1.gz share/man/man1/zynlinkd.1.gz \
            share/man/man1/zynsim.1.gz; do
  [[ -e $usr/$file ]] || fail "$usr/$file is missing"
done
# The catalogue is found in the share folder, not beside the programs.
[[ ! -e $usr/bin/ChipType ]] || fail "$usr/bin/ChipType should not exist"
for program in zynisp zynlink zynlinkd zynsim; do
  "$usr/bin/$program" --version | grep -q "^$program 2" || fail "$program --version"
done

# A download into a lab USB chip, judged by the chip's flash.
export ZYN_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config LANG=C
"$usr/bin/zynsim" usb --chip KX561 --flash-file "$work/flash.bin" >"$work/lab.out" 2>&1 &
lab_pid=$!
for _ in $(seq 100); do
  grep -q "ready at" "$work/lab.out" && break
  sleep 0.1
done
grep -q "ready at" "$work/lab.out" || fail "the lab chip did not start: $(cat "$work/lab.out")"
head -c 3000 /dev/urandom >"$work/app.bin"
"$usr/bin/zynisp" --lang en --json download "$work/app.bin" --chip KX561 --own-protocol >"$work/download.json" ||
  fail "download failed: $(cat "$work/download.json")"
tail -n1 "$work/download.json" | grep -q '"result":"success"' || fail "no success summary"
kill -TERM "$lab_pid"
wait "$lab_pid" || fail "the lab chip did not stop cleanly"
lab_pid=
# The tool ORs its option word into the header word (bytes 20..23); the rest is the image.
cmp <(tail -c +25 "$work/app.bin") <(head -c 3000 "$work/flash.bin" | tail -c +25) ||
  fail "the lab chip's flash does not hold the image"
echo "package smoke test: packages install, zynisp from $usr/bin downloaded into the lab chip"
