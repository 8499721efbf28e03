#!/usr/bin/env bash
# Assembles the KX32F103 flash routine and rewrites the byte array that the
# utility ships (kx32f103_flash_routine_code.inc). The build itself does not
# need the ARM tools; run this only after changing kx32f103_flash.S.
# Needs: apt-get install binutils-arm-none-eabi
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
arm-none-eabi-as -o "$work/routine.o" "$here/kx32f103_flash.S"
arm-none-eabi-objcopy -O binary "$work/routine.o" "$work/routine.bin"
size=$(stat -c %s "$work/routine.bin")
if [[ $size -ne 564 ]]; then
  echo "routine is $size bytes, expected 564" >&2
  exit 1
fi
{
  echo "// Bytes of kx32f103_flash.S, written by regenerate.sh; do not edit by hand."
  od -An -v -tx1 -w12 "$work/routine.bin" | sed -E 's/ ([0-9a-f]{2})/0x\1, /g; s/^/    /; s/, $/,/'
} > "$here/kx32f103_flash_routine_code.inc"
echo "wrote $here/kx32f103_flash_routine_code.inc"
