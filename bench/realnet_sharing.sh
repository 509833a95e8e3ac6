#!/usr/bin/env bash
# Time from switching sharing on to the client's first HTTP answer through NAT,
# on one namespace bed restored to the same state before every measurement:
#   ours, running   the sharing control in a program that is already running,
#                   as the window is when "Start WiFi" is clicked
#   ours, started   the same in a process started for the switch
#   nmcli           the destination's profile set to shared and reapplied
# All three switch from the same state and are timed by the same clock up to
# the same answer; their order turns every round. Medians are reported, of the
# switch alone and of the whole. Root only; not run in CI.
# Usage: realnet_sharing.sh DRIVER [ROUNDS]  (DRIVER: kestrune_realnet_driver)
set -u
DRIVER=$1 ROUNDS=${2:-15}
. "$(cd "$(dirname "$0")/../tests/realnet" && pwd)/testbed.sh"
why=$(bed_missing); [ -z "$why" ] || { echo "cannot run: $why"; exit 77; }
trap bed_down EXIT
bed_up || exit 1

now() { date +%s.%N; }
since() { awk -v a="$(now)" -v b="$1" 'BEGIN { printf "%.3f", a - b }'; }

coproc SERVE { bed_host "$DRIVER" serve 2>/dev/null; }
bed_pid_track "$SERVE_PID"
serve() { local reply; echo "$*" >&"${SERVE[1]}" && read -r reply <&"${SERVE[0]}" && [ "$reply" = ok ]; }

on_running() { serve enable up1 dst; }
off_running() { serve disable; }
on_started() { [ "$(bed_host "$DRIVER" enable up1 dst 2>/dev/null | tail -1)" = ok ]; }
off_started() { bed_host "$DRIVER" disable >/dev/null 2>&1; }
on_nmcli() { bed_nmcli con modify "Wired dst" ipv4.method shared >/dev/null && bed_nmcli dev reapply dst >/dev/null; }
off_nmcli() { bed_nmcli con modify "Wired dst" ipv4.method auto >/dev/null && bed_nmcli dev reapply dst >/dev/null; }

no_dhcp_server() {
  local p
  for p in $(ip netns pids "$BED_NS_HOST"); do [ "$(cat "/proc/$p/comm" 2>/dev/null)" != dnsmasq ] || return 1; done
}
# Back to the start: nothing shares, no DHCP server runs, the client has no address.
reset() {
  "off_$1" || { echo "switching off ($1) failed"; exit 1; }
  bed_wait 10 no_dhcp_server || { echo "the DHCP server stayed ($1)"; exit 1; }
  [ "$(bed_method 'Wired dst')" = auto ] || { echo "the destination still shares ($1)"; exit 1; }
  bed_cli ip addr flush dev cli0
}
# Lease and first answer, retried until they come (bounded).
answered() {
  local end=$((SECONDS + 30))
  while [ $SECONDS -lt $end ]; do
    [ -n "$(bed_lease 10)" ] && [ "$(bed_fetch 3)" = "$BED_HOST_IP1" ] && return 0
  done
  return 1
}
declare -A switch whole
measure() {  # variant, counted
  local t0 t1
  t0=$(now)
  "on_$1" || { echo "switching on ($1) failed"; exit 1; }
  t1=$(since "$t0")
  answered || { echo "no answer ($1)"; exit 1; }
  [ "$2" = yes ] && switch[$1]+="$t1 " && whole[$1]+="$(since "$t0") "
  reset "$1"
}

variants=(running started nmcli)
for v in "${variants[@]}"; do measure "$v" no; done  # warm-up: the first switch of a bed turns forwarding on
for ((i = 0; i < ROUNDS; i++)); do
  for ((k = 0; k < ${#variants[@]}; k++)); do measure "${variants[(i + k) % ${#variants[@]}]}" yes; done
done
exec {SERVE[1]}>&-
wait "$SERVE_PID" 2>/dev/null

median() { printf '%s\n' $1 | sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
n=$(median "${whole[nmcli]}")
for v in "${variants[@]}"; do
  echo "$v: ${whole[$v]}"
  m=$(median "${whole[$v]}")
  printf '%-8s median switch %.3f s, to the first answer %.3f s, ratio to nmcli %s\n' "$v" "$(median "${switch[$v]}")" "$m" "$(ratio "$m" "$n")"
done
