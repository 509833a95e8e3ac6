#!/bin/bash
# Inside the radio bed's virtual machine: how soon a device that joins the
# hotspot is shown in the devices window (from the kernel's "new station" to
# the row), what the window costs while nothing changes, and how soon after a
# sleep the hotspot serves again, against a plain profile of NetworkManager's.
# Usage: radio_devices_guest.sh WINDOW-PROGRAM WORLD-SCRIPT JOINS ROUNDS
set -u
. "$2"
W_APP=$1
JOINS=${3:-20}
ROUNDS=${4:-3}
w_up_all || { echo "the radio world did not come up"; exit 1; }

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }
# Context switches of every thread of a process: each one a wake-up.
wakeups() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/ctxt_switches/ { n += $2 } END { print n + 0 }'; }

w_app_start KESTRUNE KestruneKey13 >/dev/null
w_app start 120 >/dev/null
mac=$(w_cli cat /sys/class/net/wlan1/address)
for i in $(seq 1 "$JOINS"); do
  iw event -t > "$W/events.log" 2>&1 & watcher=$!
  w_app "time-device $mac 60" > "$W/row.out" & asker=$!
  sleep 0.5
  w_cli_join KESTRUNE WPA-PSK KestruneKey13 90 >/dev/null
  wait $asker
  kill $watcher 2>/dev/null; wait $watcher 2>/dev/null
  shown=$(sed -n 's/^at //p' "$W/row.out")
  joined=$(awk -v m="$mac" '$0 ~ "new station " m { sub(":", "", $1); print $1; exit }' "$W/events.log")
  if [ -n "$shown" ] && [ -n "$joined" ]; then
    echo "row ours $(awk -v a="$joined" -v b="$shown" 'BEGIN { printf "%.3f", b - a }')"
  else
    echo "row ours fail"
  fi
  w_cli_stop
  w_app "wait-devices 0 30" >/dev/null
done

# Idle: hosting with no one on, then with one device on that sends nothing.
sleep 5
a=$(wakeups "$W_APP_PID"); sleep 30; b=$(wakeups "$W_APP_PID")
echo "idle empty $(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", (b - a) / 30 }')"
w_cli_join KESTRUNE WPA-PSK KestruneKey13 90 >/dev/null && W_CLI_NAME=phone-1 w_cli_lease >/dev/null
w_app "wait-devices 1 30" >/dev/null
sleep 5
a=$(wakeups "$W_APP_PID"); sleep 30; b=$(wakeups "$W_APP_PID")
echo "idle one $(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", (b - a) / 30 }')"
w_cli_stop
w_app stop 60 >/dev/null
w_app_exit

# Sleep and wake: from NetworkManager's wake to the client's first answer
# through the hotspot, which the client rejoins by itself.
served_after_wake() {
  w_cli_join KESTRUNE WPA-PSK KestruneKey13 90 >/dev/null && w_cli_lease >/dev/null || { echo fail; return; }
  [ -n "$(w_cli_fetch 8)" ] || { echo fail; return; }
  w_nm_sleep true
  w_wait 30 sh -c "! iw dev wlan0 info | grep -q 'type AP'"
  local t0 end
  t0=$(now)
  w_nm_sleep false
  end=$((SECONDS + 120))
  until [ "$(w_cli_fetch 1)" = 10.98.1.2 ]; do [ $SECONDS -lt $end ] || { echo fail; return; }; done
  elapsed "$t0"
}

wake_ours() {
  w_app_start KESTRUNE KestruneKey13 >/dev/null
  w_app start 120 >/dev/null
  served_after_wake
  w_app stop 60 >/dev/null
  w_cli_stop
  w_app_exit
}

wake_nmcli() {
  # A plain profile starts by itself (nmcli's hotspot command makes one that does not).
  nmcli device wifi hotspot ifname wlan0 con-name bench-hotspot ssid KESTRUNE band bg channel 1 \
    password KestruneKey13 >/dev/null 2>&1
  nmcli con modify bench-hotspot connection.autoconnect yes >/dev/null 2>&1
  served_after_wake
  nmcli con delete bench-hotspot >/dev/null 2>&1
  w_cli_stop
}

for round in $(seq 1 "$ROUNDS"); do
  if [ $((round % 2)) -eq 1 ]; then
    echo "wake ours $(wake_ours)"; echo "wake nmcli $(wake_nmcli)"
  else
    echo "wake nmcli $(wake_nmcli)"; echo "wake ours $(wake_ours)"
  fi
done
