#!/usr/bin/env bash
# zynlinkd's systemd user unit keeps its sandbox: systemd's own offline
# review rates its exposure 3.0 or lower, and the keys that leave it the USB
# nodes, its runtime folder and udev's netlink are the ones set.
#   unit_sandbox.sh UNIT_FILE
set -euo pipefail
unit=$1
for key in NoNewPrivileges=yes ProtectSystem=strict ProtectHome=read-only PrivateTmp=yes ReadWritePaths=%t \
           "RestrictAddressFamilies=AF_UNIX AF_NETLINK"; do
  grep -qx "$key" "$unit" || { echo "$unit lacks $key" >&2; exit 1; }
done
# DevicePolicy or PrivateDevices would hide /dev/bus/usb from libusb.
if grep -qE '^(PrivateDevices=yes|DevicePolicy=)' "$unit"; then
  echo "$unit hides the USB device nodes" >&2
  exit 1
fi
if command -v systemd-analyze >/dev/null; then
  runtime=$(mktemp -d)
  trap 'rm -rf "$runtime"' EXIT
  XDG_RUNTIME_DIR=$runtime systemd-analyze security --offline=true --user --threshold=30 "$unit"
fi
