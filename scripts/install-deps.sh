#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the device lab need
# (Qt 6 for the desktop program, with its SVG icon plugin, Qt's own Chinese
# texts and a CJK font for the Chinese texts), lintian for the package test,
# SQLite and libpq for the lot database, the PostgreSQL server its tests
# start, and Debian's kernel, qemu, busybox and udev for the virtual machine
# of the kernel tests.
# Idempotent: only packages that are missing are installed.
set -euo pipefail

packages=(
  g++ cmake ninja-build ccache pkg-config
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev
  libssl-dev libusb-1.0-0-dev libhidapi-dev umockdev libumockdev-dev
  binutils iproute2 python3
  qt6-base-dev libqt6svg6 qt6-translations-l10n fonts-noto-cjk
  help2man dpkg-dev lintian
  libsqlite3-dev libpq-dev postgresql
  qemu-system-x86 linux-image-amd64 busybox-static udev kmod
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
