#!/usr/bin/env bash
# Time from switching sharing on to the client's first HTTP answer through NAT:
# our sharing control (kestrune_realnet_driver) against the same done with
# nmcli, alternating on one namespace bed that is restored between rounds.
# Root only; not run in CI. Usage: realnet_sharing.sh DRIVER [ROUNDS]
set -u
DRIVER=$1 ROUNDS=${2:-5}
. "$(cd "$(dirname "$0")/../tests/realnet" && pwd)/testbed.sh"
why=$(bed_missing); [ -z "$why" ] || { echo "cannot run: $why"; exit 77; }
trap bed_down EXIT
bed_up || exit 1

now() { date +%s.%N; }
# Lease and first answer, retried until it comes (bounded).
answered() {
  local end=$((SECONDS + 30))
  while [ $SECONDS -lt $end ]; do
    [ -n "$(bed_lease 10)" ] && [ "$(bed_fetch 3)" = "$BED_HOST_IP1" ] && return 0
  done
  return 1
}
ours=() theirs=()
for ((i = 0; i < ROUNDS; i++)); do
  t0=$(now)
  [ "$(bed_host "$DRIVER" enable up1 dst 2>/dev/null | tail -1)" = ok ] && answered || { echo "round $i: ours failed"; exit 1; }
  ours+=("$(awk -v a="$(now)" -v b="$t0" 'BEGIN { print a - b }')")
  bed_host "$DRIVER" disable >/dev/null 2>&1
  bed_cli ip addr flush dev cli0

  t0=$(now)
  bed_nmcli con modify "Wired dst" ipv4.method shared >/dev/null && bed_nmcli dev reapply dst >/dev/null && answered ||
    { echo "round $i: nmcli failed"; exit 1; }
  theirs+=("$(awk -v a="$(now)" -v b="$t0" 'BEGIN { print a - b }')")
  bed_nmcli con modify "Wired dst" ipv4.method auto >/dev/null && bed_nmcli dev reapply dst >/dev/null
  bed_cli ip addr flush dev cli0
done
median() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
m1=$(median "${ours[@]}") m2=$(median "${theirs[@]}")
echo "ours:  ${ours[*]}"
echo "nmcli: ${theirs[*]}"
printf 'median: ours %.2f s, nmcli %.2f s, ratio %.2f\n' "$m1" "$m2" "$(awk -v a="$m1" -v b="$m2" 'BEGIN { print a / b }')"
