#!/usr/bin/env bash
# Renders the desktop program's windows in English and Chinese for the user
# guide (docs/images/), on Qt's offscreen platform: the main window after a
# download into a lab KX561 over USB, the About box, the DataFlash editor
# after a read of the chip's DataFlash, its Fill dialog, the SHA-1 dialog and
# the production window after a round; then both programs' windows as they open at their first start on a
# 1366x768 laptop screen and on a 1600x1200 screen at QT_SCALE_FACTOR=2
# (docs/images/first-start/).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$(nproc)" --target zynisptool_screenshots zynsim zyn55xisp zyn_data >/dev/null
bin=build/dev/bin

work=$(mktemp -d)
lab=""
cleanup() {
  [[ -n "$lab" ]] && kill "$lab" 2>/dev/null && wait "$lab" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A private profile and runtime folder, so nothing of the user's shows.
export XDG_CONFIG_HOME="$work/config"
export ZYN_RUNTIME_DIR="$work/run"
export QT_QPA_PLATFORM=offscreen
mkdir -m 700 "$ZYN_RUNTIME_DIR"

# The guide's demonstration firmware (docs/user-guide.md makes the same).
seq 1 3000 | head -c 8192 >"$work/demo.bin"
printf '\377\377\377\377' | dd of="$work/demo.bin" bs=1 seek=20 conv=notrunc status=none

# DataFlash bytes that read as something in the editor.
{ printf 'ZYN DataFlash demo: serial 000123, calibration 0x5A. '; seq 1 600 | tr '\n' ' '; } >"$work/kx561.dataflash"
truncate -s 2048 "$work/kx561.dataflash"

"$bin/zynsim" usb --chip KX561 --flash-file "$work/kx561.flash" --dataflash-file "$work/kx561.dataflash" \
  >"$work/lab.log" 2>&1 &
lab=$!
for _ in $(seq 100); do
  grep -q " ready at " "$work/lab.log" 2>/dev/null && break
  sleep 0.1
done
grep -q " ready at " "$work/lab.log" || { cat "$work/lab.log" >&2; exit 1; }

mkdir -p docs/images docs/images/first-start
"$bin/zynisptool_screenshots" docs/images "$work/demo.bin"
# Each first start in a fresh profile, so no kept geometry applies.
first_start() {
  local tool=$1 size=$2 scale=$3
  shift 3
  rm -rf "$XDG_CONFIG_HOME"
  QT_SCALE_FACTOR=$scale "$bin/$tool" --size "$size" docs/images/first-start "$@"
}
first_start zynisptool_screenshots 1366x768 1 "$work/demo.bin"
first_start zynisptool_screenshots 1600x1200 2 "$work/demo.bin"

# The probe utility's window (docs/probe.md) after reading a lab probe's target.
cmake --build --preset dev -j "$(nproc)" --target zyn-linkutility_screenshots zynsim >/dev/null
(
  export ZYN_RUNTIME_DIR="$work/probe-run"
  mkdir -m 700 "$ZYN_RUNTIME_DIR"
  # seq outruns head, which then closes the pipe: its SIGPIPE is expected.
  { seq 1 20000 || true; } | head -c 65536 >"$work/probe.flash"
  "$bin/zynsim" probe --flash-file "$work/probe.flash" >"$work/probe.log" 2>&1 &
  probe=$!
  trap 'kill "$probe" 2>/dev/null && wait "$probe" 2>/dev/null' EXIT
  for _ in $(seq 100); do
    grep -q "ZYN-Link probe " "$work/probe.log" 2>/dev/null && break
    sleep 0.1
  done
  grep -q "ZYN-Link probe " "$work/probe.log" || { cat "$work/probe.log" >&2; exit 1; }
  "$bin/zyn-linkutility_screenshots" docs/images
  first_start zyn-linkutility_screenshots 1366x768 1
  first_start zyn-linkutility_screenshots 1600x1200 2
)

# The lot report's chart (docs/production.md): a made-up day of one station,
# written as the lot log writes it.
cmake --build --preset dev -j "$(nproc)" --target zynisp >/dev/null
{
  echo "time,interface,device,path,bootloader,image,sha1,result,duration_ms"
  n=0
  for hour in 08 09 10 11 12 13 14 15; do
    step=3
    [[ $hour == 12 ]] && step=7  # the lunch hour
    for minute in $(seq 0 "$step" 59); do
      n=$((n + 1))
      result=success
      (( n % 11 == 0 )) && result=failure
      [[ $hour == 14 ]] && (( n % 4 == 0 )) && result=failure  # a bad reel
      printf '2026-05-04T%s:%02d:00.000Z,usb,1,/run/zyn/usb/1,0x00020200,app.hex,5CD951047FE8B365AB813A973875F3FA8CF2A9CC,%s,812\n' \
        "$hour" "$minute" "$result"
    done
  done
} >"$work/lot.csv"
"$bin/zynisp" lot report "$work/lot.csv" --plot docs/images/lot-report.png >/dev/null
