#!/bin/sh
# /init of the kernel tests' virtual machine (tests/kernel/run.sh): mounts
# the kernel's folders, loads the USB modules, starts udevd with the
# project's rule, runs the checks and powers off. Its lines reach the host
# on the serial console.
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs -o mode=0755 tmpfs /run
# /tmp stays the initramfs's own (already in memory): the programs sit at
# their build path, which may lie below /tmp (a clone there).
mkdir -p /tmp
chmod 1777 /tmp
echo "kernel-vm: init at $(cut -d' ' -f1 /proc/uptime) s"

while read -r ko; do
  case $ko in
    dummy_hcd.ko) insmod "/lib/modules/$ko" num=2 ;;
    *) insmod "/lib/modules/$ko" ;;
  esac
done </kernel-tests/modules
mount -t configfs configfs /sys/kernel/config

# What logind would write for a user logged in on the seat: udev's uaccess
# builtin gives that user the devices the rule tags.
mkdir -p /run/systemd/seats /run/user/1000
printf 'ACTIVE=c1\nACTIVE_UID=1000\n' >/run/systemd/seats/seat0
chown 1000:1000 /run/user/1000
chmod 0700 /run/user/1000
cp /kernel-tests/70-zyn-usb.rules /etc/udev/rules.d/
udevd --daemon
udevadm trigger --action=add
udevadm settle
echo "kernel-vm: ready at $(cut -d' ' -f1 /proc/uptime) s"

sh /kernel-tests/checks.sh "$(cat /kernel-tests/bin)"
echo "kernel-vm: done at $(cut -d' ' -f1 /proc/uptime) s"
poweroff -f
