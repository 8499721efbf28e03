#!/usr/bin/env bash
# The main job against the device lab: builds the tools (release), makes a
# demonstration firmware image, loads it with the ISP tool (log lines and
# digest), then programs it into the lab's KX32F103 through the lab's
# ZYN-Link probe and proves the chip's flash holds exactly the image.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target zynisp zynlink zynsim zynlinkd >/dev/null
bin=build/release/bin

work=$(mktemp -d)
lab=""
cleanup() {
  [[ -n "$lab" ]] && kill "$lab" 2>/dev/null && wait "$lab" 2>/dev/null
  rm -rf "$work"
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

echo
echo "== Programming the lab's KX32F103 through the lab probe"
export ZYN_RUNTIME_DIR="$work/run"
"$bin/zynsim" probe --flash-file "$work/kx32f103.flash" >"$work/probe.log" 2>&1 &
lab=$!
for _ in $(seq 50); do
  grep -q ready "$work/probe.log" 2>/dev/null && break
  sleep 0.1
done
"$bin/zynlink" run --erase --program --verify --reset "$work/demo.hex"
"$bin/zynlink" read 8000000 2000 -o "$work/readback.bin"
kill "$lab" && wait "$lab" || true
lab=""
cmp -n 8192 "$work/demo.bin" "$work/kx32f103.flash"
cmp "$work/demo.bin" "$work/readback.bin"
echo "The lab chip's flash and the read-back both equal the firmware."
