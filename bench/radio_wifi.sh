#!/usr/bin/env bash
# Hosting and joining on the kernel's Wi-Fi stack (the radio bed's virtual
# machine, as root): "Start WiFi" to the client's first byte through NAT
# against `nmcli device wifi hotspot` with the same client, and "Connect" to
# an address and route against `nmcli device wifi connect`. Medians and ratios.
# Then, with the laptop's Wi-Fi as its only uplink, hosting beside it: the
# client's first byte, the laptop's lost pings, and how long the access point
# takes to follow a channel change of the laptop's network.
# With --devices: a joining device's row in the devices window (median and
# worst of JOINS), the window's wake-ups while nothing changes, and sleep and
# wake to serving again against a plain hotspot profile of NetworkManager's.
# Usage: bench/radio_wifi.sh WINDOW-PROGRAM [ROUNDS]   (build/default/bin/kestrune_radio_window)
#        bench/radio_wifi.sh --devices WINDOW-PROGRAM [JOINS [ROUNDS]]
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
RADIO=$HERE/../tests/radio
. "$RADIO/vm.sh"
GUEST=radio_wifi_guest.sh
if [ "${1:-}" = --devices ]; then GUEST=radio_devices_guest.sh; shift; fi
APP=$(readlink -f "$1")
ROUNDS=${2:-3}
why=$(vm_missing)
[ -z "$why" ] || { echo "cannot run: $why"; exit 1; }
DIR=$(mktemp -d /tmp/kestrune-radio-bench.XXXXXX)
trap 'vm_kill; rm -rf "$DIR"' EXIT
BIN=$(dirname "$APP")
mkdir -p "$DIR/out/app/nm" "$DIR/out/bed"
cp "$APP" "$BIN/update.dll" "$BIN/kestrune-ap-helper" "$DIR/out/app/" && cp "$BIN/nm/libwireless.so" "$DIR/out/app/nm/" || exit 1
cp "$RADIO/world.sh" "$HERE/$GUEST" "$DIR/out/bed/"
VM_TIMEOUT=2400 vm_run "$DIR" "/mnt/kout/bed/$GUEST" "/mnt/kout/app/$(basename "$APP")" \
  /mnt/kout/bed/world.sh "${@:2}"
cat "$DIR/out/guest.log"
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "n/a"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
if [ "$GUEST" = radio_devices_guest.sh ]; then
  rows=$(awk '$1 == "row" && $2 == "ours" && $3 != "fail" { print $3 }' "$DIR/out/guest.log")
  echo "row: median $(median <<<"$rows") s, worst $(sort -n <<<"$rows" | tail -1) s," \
    "$(grep -c . <<<"$rows") of $(grep -c '^row ' "$DIR/out/guest.log") joins shown"
  echo "idle: $(awk '$1 == "idle" { printf "%s %s/s  ", $2, $3 }' "$DIR/out/guest.log")"
  ours=$(awk '$1 == "wake" && $2 == "ours" && $3 != "fail" { print $3 }' "$DIR/out/guest.log" | median)
  theirs=$(awk '$1 == "wake" && $2 == "nmcli" && $3 != "fail" { print $3 }' "$DIR/out/guest.log" | median)
  echo "wake: ours ${ours} s, nmcli ${theirs} s (medians)"
  exit 0
fi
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
