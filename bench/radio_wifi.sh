#!/usr/bin/env bash
# Hosting and joining on the kernel's Wi-Fi stack (the radio bed's virtual
# machine, as root): "Start WiFi" to the client's first byte through NAT
# against `nmcli device wifi hotspot` with the same client, and "Connect" to
# an address and route against `nmcli device wifi connect`. Medians and ratios.
# Then, with the laptop's Wi-Fi as its only uplink, hosting beside it: the
# client's first byte, the laptop's lost pings, and how long the access point
# takes to follow a channel change of the laptop's network.
# Usage: bench/radio_wifi.sh WINDOW-PROGRAM [ROUNDS]   (build/default/bin/kestrune_radio_window)
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
RADIO=$HERE/../tests/radio
. "$RADIO/vm.sh"
APP=$(readlink -f "$1")
ROUNDS=${2:-3}
why=$(vm_missing)
[ -z "$why" ] || { echo "cannot run: $why"; exit 1; }
DIR=$(mktemp -d /tmp/kestrune-radio-bench.XXXXXX)
trap 'vm_kill; rm -rf "$DIR"' EXIT
BIN=$(dirname "$APP")
mkdir -p "$DIR/out/app/nm" "$DIR/out/bed"
cp "$APP" "$BIN/update.dll" "$BIN/kestrune-ap-helper" "$DIR/out/app/" && cp "$BIN/nm/libwireless.so" "$DIR/out/app/nm/" || exit 1
cp "$RADIO/world.sh" "$HERE/radio_wifi_guest.sh" "$DIR/out/bed/"
VM_TIMEOUT=2400 vm_run "$DIR" /mnt/kout/bed/radio_wifi_guest.sh "/mnt/kout/app/$(basename "$APP")" \
  /mnt/kout/bed/world.sh "$ROUNDS"
cat "$DIR/out/guest.log"
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "n/a"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
for what in host join; do
  ours=$(awk -v w=$what '$1 == w && $2 == "ours" && $3 != "fail" { print $3 }' "$DIR/out/guest.log" | median)
  theirs=$(awk -v w=$what '$1 == w && $2 == "nmcli" && $3 != "fail" { print $3 }' "$DIR/out/guest.log" | median)
  ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { if (b + 0 > 0) printf "%.2f", a / b; else print "n/a" }')
  echo "$what: ours ${ours} s, nmcli ${theirs} s, ratio ${ratio}"
done
for what in beside follow; do
  echo "$what: ours $(awk -v w=$what '$1 == w && $2 == "ours" && $3 != "fail" { print $3 }' "$DIR/out/guest.log" | median) s (median)"
done
echo "beside: the laptop's own pings lost, per round: $(awk '$1 == "beside" && $2 == "lost" { printf "%s ", $3 }' "$DIR/out/guest.log")"
