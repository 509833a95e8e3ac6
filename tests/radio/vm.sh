# The radio bed's virtual machine, sourced by the real-radio tests.
#
# The machine's kernel has no Wi-Fi stack; Debian's kernel package has the
# simulated radios (mac80211_hwsim) on the real cfg80211/mac80211 stack. A
# QEMU guest boots that kernel on the machine's own root, read-only over 9p
# with a tmpfs on top, runs one guest script and powers off. It has no
# network device: nothing it does reaches outside. A second, writable 9p
# share brings the script's output back.
# shellcheck shell=bash

VM_BUSYBOX_CACHE=${VM_BUSYBOX_CACHE:-/var/cache/kestrune}

# The newest installed kernel that has the simulated radios; empty if none.
vm_kernel_release() {
  local k r
  for k in $(ls -1v /boot/vmlinuz-* 2>/dev/null | tac); do
    r=${k#/boot/vmlinuz-}
    [ -e "/lib/modules/$r/kernel/drivers/net/wireless/mac80211_hwsim.ko" ] && { echo "$r"; return; }
  done
}

vm_busybox() {
  local b
  for b in "$VM_BUSYBOX_CACHE/bbx/bin/busybox" /bin/busybox-static; do
    [ -x "$b" ] && file_is_static "$b" && { echo "$b"; return; }
  done
}
file_is_static() { ! LC_ALL=C readelf -l "$1" 2>/dev/null | grep -q INTERP; }

# Why the bed cannot run here; empty when it can.
vm_missing() {
  [ "$(id -u)" -eq 0 ] || { echo "needs root (QEMU's 9p root share and network namespaces in the guest)"; return; }
  command -v qemu-system-x86_64 >/dev/null 2>&1 || { echo "QEMU is not installed (Debian: qemu-system-x86)"; return; }
  [ -n "$(vm_kernel_release)" ] || { echo "no kernel with simulated radios (Debian: linux-image-amd64)"; return; }
  [ -n "$(vm_busybox)" ] || { echo "no static busybox (scripts/bootstrap unpacks busybox-static into $VM_BUSYBOX_CACHE)"; return; }
  local t
  for t in cpio hostapd wpa_supplicant iw NetworkManager nmcli dbus-daemon busybox nft curl; do
    command -v "$t" >/dev/null 2>&1 || [ -x "/usr/sbin/$t" ] || { echo "$t is not installed"; return; }
  done
  [ -x /usr/sbin/dnsmasq ] || { echo "dnsmasq is not installed (Debian: dnsmasq-base)"; return; }
}

# vm_initramfs DIR RELEASE: writes DIR/initrd.
vm_initramfs() {
  local dir=$1 rel=$2 root=$1/initramfs m
  rm -rf "$root"
  mkdir -p "$root/bin" "$root/mods" "$root/proc" "$root/sys" "$root/dev" "$root/lower" "$root/upper" "$root/newroot" "$root/out"
  cp "$(vm_busybox)" "$root/bin/busybox"
  for m in virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci netfs fscache 9pnet 9pnet_virtio 9p overlay; do
    local f
    f=$(find "/lib/modules/$rel/kernel" -name "$m.ko" -print -quit)
    [ -n "$f" ] || { echo "module $m not found for $rel" >&2; return 1; }
    cp "$f" "$root/mods/"
  done
  cat > "$root/init" <<'INIT'
#!/bin/busybox sh
/bin/busybox mount -t proc proc /proc
/bin/busybox mount -t sysfs sys /sys
/bin/busybox mount -t devtmpfs dev /dev
for m in virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci netfs fscache 9pnet 9pnet_virtio 9p overlay; do
  /bin/busybox insmod /mods/$m.ko || echo "init: insmod $m failed"
done
o="trans=virtio,version=9p2000.L,msize=512000"
/bin/busybox mount -t 9p -o $o,ro,cache=loose hostroot /lower || echo "init: no root share"
/bin/busybox mount -t tmpfs tmpfs /upper
/bin/busybox mkdir -p /upper/u /upper/w
/bin/busybox mount -t overlay overlay -o lowerdir=/lower,upperdir=/upper/u,workdir=/upper/w /newroot || echo "init: no overlay"
/bin/busybox mkdir -p /newroot/mnt/kout
/bin/busybox mount -t 9p -o $o out /newroot/mnt/kout || echo "init: no output share"
/bin/busybox umount /proc /sys
/bin/busybox mount --move /dev /newroot/dev
script=$(/bin/busybox sed -n 's/.*kscript=\([^ ]*\).*/\1/p' /proc/cmdline 2>/dev/null)
exec /bin/busybox switch_root /newroot /bin/sh /mnt/kout/boot.sh
INIT
  chmod 755 "$root/init"
  (cd "$root" && find . | cpio -o -H newc --quiet) > "$dir/initrd" || return 1
}

# vm_run DIR GUEST-SCRIPT [ARGS...]: boots, runs the script in the guest with
# its output in DIR/out (the guest sees it as /mnt/kout), waits for the power-off.
vm_run() {
  local dir=$1 script=$2; shift 2
  local rel
  rel=$(vm_kernel_release)
  mkdir -p "$dir/out"
  vm_initramfs "$dir" "$rel" || return 1
  {
    echo '#!/bin/sh'
    echo 'export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin'
    printf 'cd /mnt/kout && /bin/bash %q' "$script"
    printf ' %q' "$@"
    echo ' > /mnt/kout/guest.log 2>&1'
    echo 'echo $? > /mnt/kout/guest.rc'
    echo 'sync; echo o > /proc/sysrq-trigger; sleep 10'
  } > "$dir/out/boot.sh"
  : > "$dir/out/guest.log"
  local accel=tcg
  timeout "${VM_TIMEOUT:-900}" qemu-system-x86_64 -accel $accel -m "${VM_MEMORY:-3072}" -smp 2 -nographic -nic none \
    -no-reboot -kernel "/boot/vmlinuz-$rel" -initrd "$dir/initrd" \
    -append "console=ttyS0 panic=-1 quiet loglevel=3" \
    -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
    -virtfs local,path="$dir/out",mount_tag=out,security_model=none \
    < /dev/null > "$dir/console.log" 2>&1 &
  VM_QEMU_PID=$!
  wait "$VM_QEMU_PID"
  local rc=$?
  VM_QEMU_PID=
  return $rc
}

vm_kill() { [ -n "${VM_QEMU_PID:-}" ] && kill -KILL "$VM_QEMU_PID" 2>/dev/null; true; }
