#!/usr/bin/env bash
# The main job against the device lab: builds the tools (release), makes a
# demonstration firmware image, loads it with the ISP tool (log lines and
# digest), downloads it with the ISP tool into lab chips over USB (zynsim usb,
# published where zynlinkd publishes real chips) and over a serial line,
# programs it into the lab's KX32F103 through the lab's ZYN-Link probe, and
# proves each chip's flash holds exactly the image. With a display it then
# starts a lab USB KX561 and a lab serial KX552 and opens zynisptool, ready to
# download the same image into them by clicking.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset release >/dev/null
targets=(zynisp zynlink zynsim)
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  targets+=(zynisptool)
fi
cmake --build --preset release -j "$(nproc)" --target "${targets[@]}" >/dev/null
bin=build/release/bin

work=$(mktemp -d)
lab=""
cleanup() {
  [[ -n "$lab" ]] && kill "$lab" 2>/dev/null && wait "$lab" 2>/dev/null
  rm -rf "$work"
}
# Starts a lab program in the background and waits for its ready line.
start_lab() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 &
  lab=$!
  for _ in $(seq 100); do
    grep -qE "ready at| at /" "$log" 2>/dev/null && return 0
    sleep 0.1
  done
  cat "$log" >&2
  return 1
}
stop_lab() {
  kill "$lab" && wait "$lab" || true
  lab=""
}
trap cleanup EXIT

# A demonstration firmware: 8 KiB of text bytes as Intel HEX at the flash base
# (objcopy writes the CR LF line ends the tools expect).
seq 1 3000 | head -c 8192 >"$work/demo.bin"
objcopy -I binary -O ihex --change-addresses 0x08000000 "$work/demo.bin" "$work/demo.hex"

echo "== The chip catalogue (KX32F series)"
"$bin/zynisp" chips --series KX32F
echo
echo "== Loading the firmware image as a download would"
"$bin/zynisp" image "$work/demo.hex" --chip KX32F103 -o "$work/image.bin"
echo
echo "== SHA-1 digests"
"$bin/zynisp" sha1 "$work/demo.hex" "$work/image.bin"
cmp "$work/demo.bin" "$work/image.bin" && echo "The loaded image equals the firmware's bytes."

export ZYN_RUNTIME_DIR="$work/run"
mkdir -p -m 700 "$ZYN_RUNTIME_DIR"

echo
echo "== Downloading into a lab KX557 over USB (a simulated boot loader under the driver core)"
start_lab "$work/usb.log" "$bin/zynsim" usb --chip KX557 --flash-file "$work/kx557.flash"
"$bin/zynisp" list --interface usb --chip KX557
"$bin/zynisp" download "$work/demo.hex" --chip KX557 --interface usb --device 1 --own-protocol
stop_lab
cmp -n 8192 "$work/demo.bin" "$work/kx557.flash"
echo "The KX557's flash holds the firmware."

echo
echo "== Downloading into a lab KX552 over a serial line (pseudo-terminal)"
start_lab "$work/serial.log" "$bin/zynsim" serial --chip KX552 --link "$work/ttyKX552" \
  --flash-file "$work/kx552.flash"
"$bin/zynisp" download "$work/demo.hex" --chip KX552 --interface serial --port "$work/ttyKX552" --own-protocol
stop_lab
cmp -n 8192 "$work/demo.bin" "$work/kx552.flash"
echo "The KX552's flash holds the firmware."

echo
echo "== Programming the lab's KX32F103 through the lab probe"
start_lab "$work/probe.log" "$bin/zynsim" probe --flash-file "$work/kx32f103.flash"
"$bin/zynlink" run --erase --program --verify --reset "$work/demo.hex"
"$bin/zynlink" read 8000000 2000 -o "$work/readback.bin"
stop_lab
cmp -n 8192 "$work/demo.bin" "$work/kx32f103.flash"
cmp "$work/demo.bin" "$work/readback.bin"
echo "The lab chip's flash and the read-back both equal the firmware."

if [[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  exit 0
fi
echo
echo "== zynisptool with a lab USB KX561 and a lab serial KX552"
echo "The firmware is $work/demo.hex. Pick it as the user file; on the 32 Bit KX56X tab"
echo "download into the USB device, then on the 8 Bit KX55X tab choose SerialPort,"
echo "Search, and download into $work/ttyKX552. Close the window to finish."
start_lab "$work/usb561.log" "$bin/zynsim" usb --chip KX561 --flash-file "$work/kx561.flash"
usb_lab=$lab
lab=""
start_lab "$work/serial552.log" "$bin/zynsim" serial --chip KX552 --link "$work/ttyKX552" \
  --flash-file "$work/kx552-gui.flash"
ZYN_SERIAL_PORTS="$work/ttyKX552" "$bin/zynisptool" || true
stop_lab
lab=$usb_lab
stop_lab
# A KX56x download carries the option word in the image's header word
# (bytes 20 to 23), so the KX561 is compared from byte 24 on.
for check in "kx561 24" "kx552-gui 0"; do
  read -r chip skip <<<"$check"
  if [[ -f "$work/$chip.flash" ]] && cmp -s -i "$skip" -n $((8192 - skip)) "$work/demo.bin" "$work/$chip.flash"; then
    echo "The lab ${chip%-gui}'s flash holds the firmware."
  else
    echo "The lab ${chip%-gui} was not programmed."
  fi
done
