#!/usr/bin/env bash
# The USB and HID paths against a real Linux kernel: boots Debian's kernel in
# a small virtual machine whose dummy_hcd joins a USB host and device
# controllers, runs the lab's chips and probe as gadgets there (zynsim
# gadget) and checks zynisp, zynlinkd and zynlink against them
# (tests/kernel/checks.sh). Everything comes from Debian packages
# (scripts/install-deps.sh) and the build.
#
#   tests/kernel/run.sh [BIN_DIR]     BIN_DIR: the built programs (default build/dev/bin)
#
# Prints "skipped: <why>" and exits 0 when this machine cannot run the VM;
# otherwise the checks' lines and "N passed, N failed", exit 1 on a failure.
# ZYN_KERNEL_ACCEL=tcg|kvm chooses the accelerator (default: kvm when
# /dev/kvm opens and boots the kernel, else tcg).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
bin=$(cd "${1:-$repo/build/dev/bin}" && pwd)

skip() {
  echo "skipped: $*"
  exit 0
}

[[ $(id -u) -eq 0 ]] || skip "the root's files must belong to root and to the test user: run as root"
command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 is not installed (scripts/install-deps.sh)"
[[ -x /bin/busybox ]] || skip "busybox-static is not installed (scripts/install-deps.sh)"
kversion=$(dpkg-query -W -f='${Depends}' linux-image-amd64 2>/dev/null | sed -n 's/^linux-image-\([^ ,]*\).*/\1/p')
[[ -n $kversion && -r /boot/vmlinuz-$kversion && -f /lib/modules/$kversion/modules.dep ]] ||
  skip "Debian's kernel package linux-image-amd64 is not installed (scripts/install-deps.sh)"
for p in zynsim zynisp zynlinkd zynlink; do
  [[ -x $bin/$p ]] || { echo "kernel tests: $bin/$p is not built" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/zyn-kernel-vm.XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/root
mkdir -p "$root"/{bin,sbin,etc,proc,sys,dev,run,tmp,home/user,kernel-tests,lib/modules}
start=$(date +%s.%N)

# The kernel, uncompressed: qemu boots its ELF image directly (PVH), much
# faster than through the compressed image's decompressor.
python3 - "/boot/vmlinuz-$kversion" "$work/vmlinux" <<'PY'
import lzma, sys
data = open(sys.argv[1], 'rb').read()
at = data.find(b'\xfd7zXZ\x00')
if at < 0:
    sys.exit('no xz image in ' + sys.argv[1])
out = lzma.LZMADecompressor().decompress(data[at:])
if out[:4] != b'\x7fELF':
    sys.exit('the image in ' + sys.argv[1] + ' is no ELF kernel')
open(sys.argv[2], 'wb').write(out)
PY

# Modules with their dependencies, in load order.
: >"$root/kernel-tests/modules"
for m in dummy_hcd libcomposite usb_f_fs usb_f_hid usbhid hid_generic; do
  modprobe -S "$kversion" --show-depends "$m" | awk '$1 == "insmod" { print $2 }'
done | awk '!seen[$0]++' | while read -r ko; do
  cp "$ko" "$root/lib/modules/"
  basename "$ko" >>"$root/kernel-tests/modules"
done

# A file with the shared libraries it needs, at their own paths (the
# project's programs find their libraries through their build RUNPATH).
copy_with_libs() {
  local file
  for file in "$@"; do
    mkdir -p "$root$(dirname "$file")"
    cp -L "$file" "$root$file"
    ldd "$file" 2>/dev/null | awk '/=> \// { print $3 } /^\t\/.*ld-linux/ { print $1 }' | while read -r lib; do
      if [[ ! -e $root$lib ]]; then
        mkdir -p "$root$(dirname "$lib")"
        cp -L "$lib" "$root$lib"
      fi
    done
  done
}

cp /bin/busybox "$root/bin/busybox"
/bin/busybox --install -s "$root/bin"
mkdir -p "$root/lib64" "$root/usr"
ln -s ../bin "$root/usr/bin"
ln -s ../bin "$root/usr/sbin"
copy_with_libs "$bin/zynsim" "$bin/zynisp" "$bin/zynlinkd" "$bin/zynlink" /bin/udevadm
for lib in "$bin"/lib*.so*; do
  copy_with_libs "$(readlink -f "$lib")"
  cp -P "$lib" "$root$bin/"
done
# Debug information only makes the root larger.
find "$root$bin" -type f -exec strip --strip-debug {} + 2>/dev/null || true
cp -r "$bin/ChipType" "$root$bin/"
ln -sf /bin/udevadm "$root/bin/udevd"
mkdir -p "$root/lib/udev/rules.d" "$root/etc/udev/rules.d"
cp /lib/udev/rules.d/50-udev-default.rules /lib/udev/rules.d/73-seat-late.rules "$root/lib/udev/rules.d/"
cp "$repo/driver/zynlinkd/install/70-zyn-usb.rules" "$root/kernel-tests/"
cat >"$root/etc/passwd" <<'PW'
root:x:0:0:root:/root:/bin/sh
user:x:1000:1000:user:/home/user:/bin/sh
PW
cat >"$root/etc/group" <<'GR'
root:x:0:
user:x:1000:
plugdev:x:46:
GR
chown 1000:1000 "$root/home/user"
cp "$here/init.sh" "$root/init"
cp "$here/checks.sh" "$root/kernel-tests/checks.sh"
echo "$bin" >"$root/kernel-tests/bin"
(cd "$root" && find . | /bin/busybox cpio -o -H newc 2>/dev/null) >"$work/initramfs.cpio"
built=$(date +%s.%N)

boot() {  # SECONDS ACCEL [extra qemu options...]
  local limit=$1 accel=$2
  shift 2
  timeout "$limit" qemu-system-x86_64 -accel "$accel" "$@" -smp 1 -m 1024 -nographic -no-reboot \
    -kernel "$work/vmlinux" -initrd "$work/initramfs.cpio" \
    -nic none -append "console=ttyS0 quiet loglevel=3 panic=-1 rdinit=/init${ZYN_KERNEL_CHECKS:+ ZYN_KERNEL_CHECKS=$ZYN_KERNEL_CHECKS}" </dev/null >"$work/console" 2>&1 || true
}

# KVM when it opens and boots this kernel (some hosts' KVM cannot), else
# software emulation on one CPU (two made USB round trips slower).
: >"$work/console"
if [[ ${ZYN_KERNEL_ACCEL:-kvm} == kvm && -r /dev/kvm && -w /dev/kvm ]]; then
  boot 600 kvm -cpu host
fi
if grep -q "kernel-vm: init" "$work/console"; then
  accel=kvm
else
  accel=tcg
  boot 600 tcg
fi
done_at=$(date +%s.%N)

tr -d '\r' <"$work/console" | grep -oE '(kernel-vm|kernel-check)[: ].*|^[0-9]+ passed, [0-9]+ failed.*' || true
summary=$(tr -d '\r' <"$work/console" | grep -E '^[0-9]+ passed, [0-9]+ failed' | tail -1 || true)
awk -v a="$start" -v b="$built" -v c="$done_at" -v accel="$accel" \
  'BEGIN { printf "kernel tests: root built in %.1f s, VM (%s) ran %.1f s\n", b - a, accel, c - b }'
if [[ -z $summary ]]; then
  echo "kernel tests: the VM ended without a result; its console:" >&2
  tail -40 "$work/console" >&2
  exit 1
fi
[[ $summary == *" 0 failed"* ]] || { tail -60 "$work/console" | grep -v '^kernel-check' >&2 || true; exit 1; }
