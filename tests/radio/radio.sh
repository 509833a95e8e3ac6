#!/usr/bin/env bash
# Real Wi-Fi, proven on the kernel's own Wi-Fi stack: boots one virtual machine
# with simulated radios and runs every radio case in it (tests/radio/guest.sh).
# Usage: radio.sh WINDOW-PROGRAM [CASE...]
# Exit 77 (skipped) where it cannot run, with the reason.
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/vm.sh"
APP=$(readlink -f "$1"); shift

why=$(vm_missing)
if [ -n "$why" ]; then echo "SKIPPED: real-radio tests: $why"; exit 77; fi

DIR=$(mktemp -d /tmp/kestrune-radio.XXXXXX)
trap 'vm_kill; rm -rf "$DIR"' EXIT
trap 'exit 1' INT TERM
# The program and what the real one has beside it, copied: the guest writes its
# settings there, and a build running meanwhile cannot change it under the cases.
BIN=$(dirname "$APP")
mkdir -p "$DIR/out/app/nm"
cp "$APP" "$BIN/update.dll" "$BIN/kestrune-ap-helper" "$DIR/out/app/" && cp "$BIN/nm/libwireless.so" "$DIR/out/app/nm/" || exit 1
[ -d "$BIN/locale" ] && cp -r "$BIN/locale" "$DIR/out/app/"
mkdir -p "$DIR/out/bed" && cp "$HERE/guest.sh" "$HERE/world.sh" "$HERE/hwsim_radio.py" "$HERE/answer_agent.py" "$HERE/../../packaging/example.kestrune.Kestrune.policy" "$DIR/out/bed/" || exit 1
vm_run "$DIR" /mnt/kout/bed/guest.sh "/mnt/kout/app/$(basename "$APP")" "$@"
rc=$?
cat "$DIR/out/guest.log"
if [ ! -s "$DIR/out/guest.rc" ]; then
  echo "FAIL the virtual machine ended before the cases did (QEMU status $rc)"
  tail -40 "$DIR/console.log"
  echo "radio: 0 passed, 1 failed"
  exit 1
fi
if [ -n "${RADIO_KEEP_LOGS:-}" ]; then mkdir -p "$RADIO_KEEP_LOGS" && cp -r "$DIR/out/." "$RADIO_KEEP_LOGS/"; fi
exit "$(cat "$DIR/out/guest.rc")"
