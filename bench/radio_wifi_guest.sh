#!/bin/bash
# Inside the radio bed's virtual machine: hosting and joining by the window
# against NetworkManager's own commands, on the same radios, side by side,
# the order turned every round.
# Usage: radio_wifi_guest.sh WINDOW-PROGRAM WORLD-SCRIPT ROUNDS
set -u
. "$2"
W_APP=$1
ROUNDS=${3:-3}
w_up_all || { echo "the radio world did not come up"; exit 1; }

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }

# From "go" to the client's first answer from the server through the hotspot.
client_first_byte() {
  local t0=$1
  w_cli_join KESTRUNE WPA-PSK KestruneKey13 90 || { echo fail; return; }
  w_cli_lease >/dev/null || { echo fail; return; }
  local end=$((SECONDS + 30))
  until [ -n "$(w_cli_fetch 2)" ]; do [ $SECONDS -lt $end ] || { echo fail; return; }; done
  elapsed "$t0"
}

host_ours() {
  w_app_start KESTRUNE KestruneKey13 >/dev/null
  local t0; t0=$(now)
  echo start >&7
  client_first_byte "$t0"
  w_app stop 60 >/dev/null
  w_cli_stop
  w_app_exit
}

host_nmcli() {
  local t0; t0=$(now)
  # The same channel ours takes, so that both start where the radio may.
  nmcli device wifi hotspot ifname wlan0 con-name bench-hotspot ssid KESTRUNE band bg channel 1 \
    password KestruneKey13 >/dev/null 2>&1 &
  client_first_byte "$t0"
  wait
  nmcli con delete bench-hotspot >/dev/null 2>&1
  w_cli_stop
}

# From "go" to an address and a default route through the upstream network.
joined() {
  local t0=$1 end=$((SECONDS + 90))
  until ip -4 addr show wlan0 | grep -q 'inet 10\.97\.0\.' && ip route | grep -q '^default via 10\.97\.0\.1'; do
    [ $SECONDS -lt $end ] || { echo fail; return; }
    sleep 0.05
  done
  elapsed "$t0"
}

join_ours() {
  w_app_start "$W_UP_SSID" "$W_UP_KEY" >/dev/null
  local t0; t0=$(now)
  echo connect >&7
  joined "$t0"
  w_app disconnect 60 >/dev/null
  w_app_exit
}

join_nmcli() {
  local t0; t0=$(now)
  nmcli device wifi connect "$W_UP_SSID" password "$W_UP_KEY" ifname wlan0 name bench-join >/dev/null 2>&1 &
  joined "$t0"
  wait
  nmcli con delete bench-join >/dev/null 2>&1
}

for round in $(seq 1 "$ROUNDS"); do
  if [ $((round % 2)) -eq 1 ]; then
    echo "host ours $(host_ours)"; echo "host nmcli $(host_nmcli)"
  else
    echo "host nmcli $(host_nmcli)"; echo "host ours $(host_ours)"
  fi
done
ip route del default via 10.98.1.1 dev up1; ip link set up1 down
w_scan_sees "$W_UP_SSID"
for round in $(seq 1 "$ROUNDS"); do
  if [ $((round % 2)) -eq 1 ]; then
    echo "join ours $(join_ours)"; echo "join nmcli $(join_nmcli)"
  else
    echo "join nmcli $(join_nmcli)"; echo "join ours $(join_ours)"
  fi
done

# The laptop's only uplink is its Wi-Fi: hosting beside it on a virtual access
# point. From "go" to the client's first byte through the upstream network,
# the laptop's own pings lost meanwhile, and after the upstream network moves
# to another channel, the time until the client is served again.
nmcli dev wifi connect "$W_UP_SSID" password "$W_UP_KEY" ifname wlan0 name "Own Wi-Fi" >/dev/null 2>&1
channel=1
for round in $(seq 1 "$ROUNDS"); do
  busybox ping -i 0.2 "$W_SERVER" > "$W/ping.log" 2>&1 & pinger=$!
  w_app_start KESTRUNE KestruneKey13 >/dev/null
  t0=$(now)
  echo start >&7
  echo "beside ours $(client_first_byte "$t0")"
  kill -INT $pinger; wait $pinger 2>/dev/null
  echo "beside lost $(awk '/packets transmitted/ { print $1 - $4 }' "$W/ping.log")"
  channel=$((channel == 1 ? 6 : 1))
  t0=$(now)
  w_up hostapd_cli -p "$W/hostapd" -i wlan2 chan_switch 5 $((2407 + 5 * channel)) >/dev/null
  end=$((SECONDS + 180))
  until [ "$(w_cli_fetch 2)" = 10.98.3.2 ] && iw dev wlan0-ap info | grep -q "channel $channel "; do
    [ $SECONDS -lt $end ] || break
    sleep 0.2
  done
  [ $SECONDS -lt $end ] && echo "follow ours $(elapsed "$t0")" || echo "follow ours fail"
  w_app stop 60 >/dev/null
  w_cli_stop
  w_app_exit
done
