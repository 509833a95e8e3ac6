#!/bin/bash
# The radio cases, run inside the virtual machine on the kernel's Wi-Fi stack
# with simulated radios. Every check looks from outside: the client's
# association and lease, what the server sees, iw, NetworkManager's profiles,
# and what the window says.
# Usage: guest.sh WINDOW-PROGRAM [CASE...]   (cases: host wep join crash uplink user night devices peers)
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/world.sh"
W_APP=$1; shift
CASES=${*:-host wep join crash uplink user night devices peers}

passed=0 failed=0
check() {
  local what=$1; shift
  if "$@"; then passed=$((passed + 1)); echo "PASS $what"
  else failed=$((failed + 1)); echo "FAIL $what"; fi
}
same() { [ "$1" = "$2" ] || { echo "  expected '$2', got '$1'" >&2; return 1; }; }
has() { grep -qF -- "$2" <<<"$1" || { echo "  '$2' not in: $(tr '\n' '|' <<<"$1")" >&2; return 1; }; }
hasnt() { ! grep -qF -- "$2" <<<"$1" || { echo "  '$2' unexpectedly in: $(tr '\n' '|' <<<"$1")" >&2; return 1; }; }
wants() { case " $CASES " in *" $1 "*) return 0 ;; esac; return 1; }
line() { sed -n "s/^$2 //p" <<<"$1" | tail -1; }

w_up_all || { echo "FAIL the radio world did not come up"; tail -30 "$W/nm.log"; echo "radio: 0 passed, 1 failed"; exit 1; }
echo "world up after ${SECONDS}s"

# The helper blocks the client by its hardware address: sent off the radio,
# and once back, nothing through us until unblocked.
host_case() {  # label, key, client key management
  local label=$1 key=$2 mgmt=$3 out status
  w_app_start KESTRUNE "$key" || { check "$label: the window starts" false; return; }
  out=$(w_app start 120)
  check "$label: Start WiFi succeeds" has "$out" "box Wi-Fi started successfully!"
  check "$label: the radio is an access point" same "$(w_iface_type wlan0)" AP
  check "$label: on a channel it may start on" grep -qxE '1|6|11' <<<"$(w_iface_channel wlan0)"
  check "$label: NetworkManager shares the network with NAT" w_wait 10 w_nat_table wlan0
  check "$label: a client associates" w_cli_join KESTRUNE "$mgmt" "$key"
  status=$(w_cli_status)
  if [ "$mgmt" = WPA-PSK ]; then
    check "$label: WPA2-PSK" has "$status" "key_mgmt=WPA2-PSK"
    check "$label: CCMP" has "$status" "pairwise_cipher=CCMP"
  else
    check "$label: WEP" has "$status" "pairwise_cipher=WEP-40"
  fi
  check "$label: the client gets a lease from the shared network" grep -q '^10\.42\.' <<<"$(w_cli_lease)"
  check "$label: the server sees the client through NAT from the source" same "$(w_cli_fetch)" 10.98.1.2
  out=$(w_app stop 60)
  check "$label: Stop WiFi succeeds" has "$out" "box Wi-Fi stopped successfully!"
  check "$label: the access point is gone" bash -c "[ \"\$(iw dev wlan0 info | awk '\$1==\"type\"{print \$2}')\" != AP ]"
  check "$label: the client loses it" w_wait 20 sh -c "! ip netns exec cli wpa_cli -p '$W/cli-wpa' -i wlan1 status | grep -q '^wpa_state=COMPLETED'"
  w_cli_stop
  w_app_exit
  check "$label: Exit leaves no profile of ours" same "$(w_our_profiles)" 0
  check "$label: Exit leaves no NAT" bash -c "! nft list tables | grep -q nm-shared"
}

if wants host; then
  check "the radios start in the world domain" grep -q 'country 00' <<<"$(iw reg get)"
  host_case "world domain" "KestruneKey13" WPA-PSK
  iw reg set DE; sleep 1
  host_case "country DE" "KestruneKey13" WPA-PSK
  iw reg set 00; sleep 1
fi

if wants wep; then
  w_app_start KESTRUNE "k5key" || check "wep: the window starts" false
  out=$(w_app start 120)
  if iw phy "$(w_phy_of wlan0)" info | grep -q 'WEP40'; then
    check "wep: Start WiFi succeeds" has "$out" "box Wi-Fi started successfully!"
    check "wep: a client joins with WEP" w_cli_join KESTRUNE WEP k5key
    check "wep: it gets a lease" grep -q '^10\.42\.' <<<"$(w_cli_lease)"
  else
    check "wep: refused with the fix named" has "$out" "13-character key"
  fi
  w_cli_stop
  w_app_exit
  check "wep: nothing of ours left" same "$(w_our_profiles)" 0
fi

# The laptop without its wired uplink.
no_uplink() { ip route del default via 10.98.1.1 dev up1 2>/dev/null; ip link set up1 down; }
uplink_back() { ip link set up1 up; ip route replace default via 10.98.1.1 dev up1; }
w_pings_sent() { awk '/packets transmitted/ { print $1 }' "$W/ping.log"; }
# Lost: the sequence numbers missing up to the last answered one. A ping still
# on its way when the pinger is stopped is not a loss of ours.
w_pings_lost() {
  awk '/ seq=/ { for (i = 1; i <= NF; i++) if ($i ~ /^seq=/) { n = substr($i, 5) + 0; if (!(n in seen)) { seen[n] = 1; got++ }; if (n > top) top = n } }
       END { print (got ? top + 1 - got : "none answered") }' "$W/ping.log"
}
wlan0_state() { nmcli -g GENERAL.STATE device show wlan0 2>/dev/null | cut -d' ' -f1; }

if wants join; then
  no_uplink
  check "join: NetworkManager's scan lists the upstream network" w_scan_sees "$W_UP_SSID"
  w_app_start "$W_UP_SSID" "$W_UP_KEY" || check "join: the window starts" false
  out=$(w_app networks)
  check "join: the upstream network is listed as one to join with a key" has "$out" "network $W_UP_SSID 1 1"
  out=$(w_app connect 90)
  check "join: Connect reports the join" has "$out" "box Done! Please wait a few seconds to finish the connecting..."
  check "join: the adapter is connected" w_wait 20 sh -c "[ \"\$(nmcli -g GENERAL.STATE device show wlan0 | cut -d' ' -f1)\" = 100 ]"
  check "join: its address comes from the upstream network" w_wait 20 sh -c "ip -4 addr show wlan0 | grep -q 'inet 10\.97\.0\.'"
  check "join: the window shows it connected without Refresh" same "$(w_app 'wait-wireless Connected 20' | tail -1)" done
  check "join: the laptop reaches the Internet through it" same "$(curl -s -m 8 http://$W_SERVER/cgi-bin/ip)" 10.98.3.2
  out=$(w_app disconnect 60)
  check "join: Disconnect reports it" has "$out" "box Disconnected successfully!"
  check "join: the window shows it disconnected without Refresh" same "$(w_app 'wait-wireless Disconnected 20' | tail -1)" done
  check "join: Disconnect leaves no profile of ours" same "$(w_our_profiles)" 0
  w_app_exit
  w_app_start "$W_UP_SSID" "WrongKey12345" || check "join: the window starts again" false
  out=$(w_app connect 150)
  check "join: a wrong key fails" has "$out" "box Could not connect to the wifi router!"
  check "join: the failure says why" has "$out" "did not accept the key"
  check "join: a wrong key leaves no profile" same "$(w_our_profiles)" 0
  w_app_exit
  uplink_back
fi

if wants crash; then
  w_app_start KESTRUNE "KestruneKey13" || check "crash: the window starts" false
  out=$(w_app start 120)
  check "crash: hosting" has "$out" "box Wi-Fi started successfully!"
  w_app_kill9
  check "crash: after kill -9 the access point is still up" same "$(w_iface_type wlan0)" AP
  w_app_start KESTRUNE "KestruneKey13" || check "crash: the next start" false
  check "crash: the next start removed the access point" w_wait 20 sh -c "[ \"\$(iw dev wlan0 info | awk '\$1==\"type\"{print \$2}')\" != AP ]"
  check "crash: and its profile" same "$(w_our_profiles)" 0
  out=$(w_app state)
  check "crash: the window does not claim to share" has "$out" "sharing 0"
  check "crash: the window shows the adapter disconnected" has "$out" "wireless Disconnected"
  w_app_exit
fi

if wants uplink; then
  # The laptop's Wi-Fi is its only uplink, and its radio may run an access
  # point beside its station: the network is hosted on a virtual access point,
  # and the laptop's own connection never drops.
  no_uplink
  w_scan_sees "$W_UP_SSID"
  nmcli dev wifi connect "$W_UP_SSID" password "$W_UP_KEY" ifname wlan0 name "Own Wi-Fi" >/dev/null 2>&1
  check "uplink: the laptop's Wi-Fi is its only uplink" w_wait 30 sh -c "curl -s -m 3 http://$W_SERVER/ | grep -q ok"
  busybox ping -i 0.2 "$W_SERVER" > "$W/ping.log" 2>&1 & pinger=$!
  w_app_start KESTRUNE "KestruneKey13" || check "uplink: the window starts" false
  out=$(w_app state)
  check "uplink: Start WiFi is offered" has "$out" "start 1"
  check "uplink: the source is the Wi-Fi connection" has "$out" "source-device Own Wi-Fi - "
  check "uplink: the destination is a virtual access point" has "$out" "wireless-device Virtual access point - "
  out=$(w_app start 120)
  check "uplink: Start WiFi succeeds beside the station" has "$out" "box Wi-Fi started successfully!"
  check "uplink: a virtual interface of the same radio hosts" same "$(w_iface_type wlan0-ap)/$(w_phy_of wlan0-ap)" "AP/$(w_phy_of wlan0)"
  check "uplink: on the station's channel" same "$(w_iface_channel wlan0-ap)" "$(w_iface_channel wlan0)"
  check "uplink: with a locally administered address of its own" bash -c \
    "a=\$(cat /sys/class/net/wlan0-ap/address); [ \"\$a\" != \"\$(cat /sys/class/net/wlan0/address)\" ] && (( 0x\${a:0:2} & 2 ))"
  check "uplink: the station stays joined" same "$(wlan0_state)" 100
  out=$(w_app state)
  check "uplink: the window shows the virtual access point" has "$out" "Virtual access point on wlan0"
  check "uplink: and the Wi-Fi connection as the source" has "$out" "source-device Own Wi-Fi - "
  w_cli_join KESTRUNE WPA-PSK KestruneKey13
  check "uplink: a client gets a lease from the laptop" grep -q '^10\.42\.' <<<"$(w_cli_lease)"
  check "uplink: and reaches the Internet through the laptop's Wi-Fi" same "$(w_cli_fetch)" 10.98.3.2
  kill -INT $pinger 2>/dev/null; wait $pinger 2>/dev/null
  check "uplink: the laptop's own connection lost no ping while hosting ($(w_pings_sent) sent)" same "$(w_pings_lost)" 0
  # The laptop's network moves to channel 6 (a channel switch announcement):
  # one radio has one channel, so the access point follows the station there.
  switched=$SECONDS
  w_up hostapd_cli -p "$W/hostapd" -i wlan2 chan_switch 5 2437 >/dev/null
  check "uplink: the station follows its network to channel 6" w_wait 120 sh -c "iw dev wlan0 info | grep -q 'channel 6 '"
  check "uplink: the access point follows it" w_wait 60 sh -c "iw dev wlan0-ap info | grep -q 'channel 6 ' && iw dev wlan0-ap info | grep -q 'type AP'"
  echo "  (the access point was back $((SECONDS - switched)) s after the switch)"
  check "uplink: the client comes back through the laptop's Wi-Fi" w_wait 90 sh -c \
    "[ \"\$(ip netns exec cli curl -s -m 3 http://$W_SERVER/cgi-bin/ip)\" = 10.98.3.2 ]"
  check "uplink: the window shows the access point up again" same "$(w_app 'wait-wireless Connected 30' | tail -1)" done
  busybox ping -i 0.2 "$W_SERVER" > "$W/ping.log" 2>&1 & pinger=$!
  out=$(w_app stop 60)
  check "uplink: Stop WiFi succeeds" has "$out" "box Wi-Fi stopped successfully!"
  check "uplink: Stop removes the virtual access point" w_wait 10 sh -c "! test -e /sys/class/net/wlan0-ap"
  w_cli_stop
  out=$(w_app start 120)
  check "uplink: hosting again" has "$out" "box Wi-Fi started successfully!"
  w_app_kill9
  check "uplink: after kill -9 the virtual access point is still there" test -e /sys/class/net/wlan0-ap
  w_app_start KESTRUNE "KestruneKey13" || check "uplink: the window starts again" false
  check "uplink: the next start removes it" w_wait 20 sh -c "! test -e /sys/class/net/wlan0-ap"
  check "uplink: and its profile" same "$(w_our_profiles)" 0
  # Picked by hand as both source and destination: the same rules.
  guid=$(w_app connections | grep -F "Own Wi-Fi status=2 wireless=1" | awk '{ print $2 }')
  w_app_exit
  w_app_start KESTRUNE "KestruneKey13" "SourceGUID=$guid" "DestGUID=$guid" || check "uplink: the window starts again" false
  out=$(w_app state)
  check "uplink: picked by hand as both, Start WiFi is offered" has "$out" "start 1"
  check "uplink: with a virtual access point as the destination" has "$out" "wireless-device Virtual access point - "
  out=$(w_app start 120)
  check "uplink: and hosts beside the station" has "$out" "box Wi-Fi started successfully!"
  check "uplink: on the virtual access point" same "$(w_iface_type wlan0-ap)" AP
  out=$(w_app stop 60)
  check "uplink: which Stop removes" w_wait 10 sh -c "! test -e /sys/class/net/wlan0-ap"
  w_app_exit
  sleep 1
  kill -INT $pinger 2>/dev/null; wait $pinger 2>/dev/null
  check "uplink: and none through Stop, a crash and the next start ($(w_pings_sent) sent)" same "$(w_pings_lost)" 0
  check "uplink: its Wi-Fi is still joined to its network" same "$(wlan0_state)" 100
  nmcli con delete "Own Wi-Fi" >/dev/null 2>&1
  # Back to channel 1 before the next radio joins it: a switch under way would cost it pings.
  w_up hostapd_cli -p "$W/hostapd" -i wlan2 chan_switch 5 2412 >/dev/null
  w_wait 30 sh -c "ip netns exec up iw dev wlan2 info | grep -q 'channel 1 '"
  sleep 2

  # A radio that can only be a station: refused with the reason, the
  # laptop's connection kept. The laptop's own radio is set aside meanwhile.
  narrow=$("$HERE/hwsim_radio.py" new narrow)
  own_phy=$(w_phy_of wlan0)
  ip netns add park && iw phy "$own_phy" set netns name park
  w_wait 20 sh -c "nmcli -t -f DEVICE,STATE device | grep -q '^$narrow:disconnected'"
  w_wait 40 sh -c "nmcli -t -f SSID device wifi list ifname $narrow --rescan yes | grep -qx '$W_UP_SSID'"
  nmcli dev wifi connect "$W_UP_SSID" password "$W_UP_KEY" ifname "$narrow" name "Own Wi-Fi" >/dev/null 2>&1
  check "narrow: a station-only radio is the only uplink" w_wait 30 sh -c "curl -s -m 3 http://$W_SERVER/ | grep -q ok"
  busybox ping -i 0.2 "$W_SERVER" > "$W/ping.log" 2>&1 & pinger=$!
  w_app_start KESTRUNE "KestruneKey13" || check "narrow: the window starts" false
  out=$(w_app state)
  check "narrow: Start WiFi is not offered" has "$out" "start 0"
  check "narrow: the window says why" has "$out" "reaches the Internet only through its wireless adapter"
  check "narrow: and that its radio cannot host beside it" has "$out" "cannot run a second network beside"
  out=$(w_app connect 60)
  check "narrow: Connect with no own network in range is refused" has "$out" "box Could not connect to the wifi router!"
  check "narrow: the refusal says why" has "$out" "carries the computer's own Internet connection"
  w_app_exit
  sleep 1
  kill -INT $pinger 2>/dev/null; wait $pinger 2>/dev/null
  check "narrow: the laptop's own connection lost no ping ($(w_pings_sent) sent)" same "$(w_pings_lost)" 0
  check "narrow: no virtual interface was made" bash -c "! ls /sys/class/net | grep -q -- '-ap\$'"
  nmcli con delete "Own Wi-Fi" >/dev/null 2>&1
  "$HERE/hwsim_radio.py" del narrow
  ip netns exec park iw phy "$own_phy" set netns 1
  ip netns del park
  w_wait 30 sh -c 'nmcli -t -f DEVICE,STATE device | grep -q "^wlan0:disconnected"'
  uplink_back
fi

if wants user; then
  # The program as an ordinary user, with polkit on the bus deciding what it
  # may change: in netdev it shares without a prompt, also its own Wi-Fi
  # through the helper under pkexec; in no group and with no agent to ask, it
  # is refused with the policy's reason and changes nothing.
  if w_polkit_up; then
    W_APP_USER=alice
    usermod -aG netdev alice
    # NetworkManager gives its firewall call a second; under emulation a cold
    # nft takes longer, and an ordinary user cannot see the NAT missing.
    # nft and the kernel modules of a shared network's NAT loaded beforehand
    # (as root the library sees the NAT missing and activates again).
    nft -f - 2>/dev/null <<'NFT'
add table ip kestrune-warm
add chain ip kestrune-warm nat { type nat hook postrouting priority 100; }
add rule ip kestrune-warm nat ip saddr 10.41.0.0/24 ip daddr != 10.41.0.0/24 masquerade
add chain ip kestrune-warm fwd { type filter hook forward priority 0; }
add rule ip kestrune-warm fwd ip daddr 10.41.0.0/24 oifname "kestrune-warm" ct state { established, related } accept
add rule ip kestrune-warm fwd iifname "kestrune-warm" reject
delete table ip kestrune-warm
NFT
    sleep 2
    nft list ruleset >/dev/null 2>&1
    w_app_start KESTRUNE "KestruneKey13" || check "user: the window starts" false
    check "user: the window runs as alice" same "$(stat -c %U "/proc/$W_APP_PID")" alice
    out=$(w_app start 120)
    check "user: in netdev, Start WiFi succeeds" has "$out" "box Wi-Fi started successfully!"
    check "user: the radio is an access point" same "$(w_iface_type wlan0)" AP
    check "user: NetworkManager shares it with NAT" w_wait 10 w_nat_table wlan0
    w_cli_join KESTRUNE WPA-PSK KestruneKey13 && cli_ip=$(w_cli_lease)
    check "user: a client reaches the server through NAT" same "$(w_cli_fetch)" 10.98.1.2
    # What an ordinary user may read tells who is on; blocking takes the helper.
    cli_mac=$(w_cli cat /sys/class/net/wlan1/address)
    check "user: the client's row comes" same "$(w_app 'wait-devices 1 20' | tail -1)" done
    check "user: with its hardware address and address" has "$(w_app devices)" "device $cli_mac $cli_ip "
    w_app "block $cli_mac" >/dev/null
    check "user: blocked through the helper under pkexec, it gets no Internet" same "$(w_cli_fetch 5)" ""
    w_app "unblock $cli_mac" >/dev/null
    check "user: unblocked, it reaches the server again" w_wait 40 sh -c \
      "[ \"\$(ip netns exec cli curl -s -m 2 http://$W_SERVER/cgi-bin/ip)\" = 10.98.1.2 ]"
    out=$(w_app stop 60)
    check "user: Stop WiFi succeeds" has "$out" "box Wi-Fi stopped successfully!"
    w_cli_stop

    no_uplink
    w_scan_sees "$W_UP_SSID"
    nmcli dev wifi connect "$W_UP_SSID" password "$W_UP_KEY" ifname wlan0 name "Own Wi-Fi" >/dev/null 2>&1
    w_wait 30 sh -c "curl -s -m 3 http://$W_SERVER/ | grep -q ok"
    w_app refresh >/dev/null
    out=$(w_app start 120)
    check "user: its own Wi-Fi is shared through the helper under pkexec" has "$out" "box Wi-Fi started successfully!"
    check "user: the virtual access point hosts" same "$(w_iface_type wlan0-ap)" AP
    out=$(w_app stop 60)
    check "user: Stop WiFi removes it again" w_wait 10 sh -c "! test -e /sys/class/net/wlan0-ap"
    w_app_exit
    check "user: nothing of ours left" same "$(w_our_profiles)" 0
    nmcli con delete "Own Wi-Fi" >/dev/null 2>&1
    uplink_back

    gpasswd -d alice netdev >/dev/null
    # In no group, changing system profiles takes an administrator's password:
    # an agent answers for the desktop, once, and the right is kept.
    w_app_start KESTRUNE "KestruneKey13" || check "user: the window starts for the agent" false
    "$HERE/answer_agent.py" "$W_APP_PID" > "$W/agent.log" 2>&1 & agent=$!
    w_wait 20 grep -q '^registered' "$W/agent.log"
    out=$(w_app start 120)
    check "user: in no group, with an agent that answers, Start WiFi succeeds" has "$out" "box Wi-Fi started successfully!"
    check "user: after one prompt" same "$(grep -c '^prompt ' "$W/agent.log")" 1
    check "user: for the right to change system profiles" grep -q '^prompt org.freedesktop.NetworkManager.settings.modify.system$' "$W/agent.log"
    check "user: the radio hosts" same "$(w_iface_type wlan0)" AP
    out=$(w_app stop 60)
    check "user: Stop WiFi succeeds without another prompt" has "$out" "box Wi-Fi stopped successfully!"
    check "user: still one prompt" same "$(grep -c '^prompt ' "$W/agent.log")" 1
    w_app_exit
    kill "$agent" 2>/dev/null; wait "$agent" 2>/dev/null
    check "user: nothing of ours left after the agent's run" same "$(w_our_profiles)" 0

    w_app_start KESTRUNE "KestruneKey13" || check "user: the window starts again" false
    out=$(w_app start 120)
    check "user: in no group, with no agent, Start WiFi is refused" hasnt "$out" "box Wi-Fi started successfully!"
    check "user: with the policy's reason" has "$out" "The system's policy does not let you change network connections."
    check "user: no profile of ours was made" same "$(w_our_profiles)" 0
    check "user: no access point" bash -c "! iw dev wlan0 info | grep -q 'type AP'"
    check "user: no NAT" bash -c "! nft list tables | grep -q nm-shared"
    w_app_exit
    W_APP_USER=
    w_polkit_down
  else
    check "user: polkit runs in the virtual machine" false
  fi
fi

if wants night; then
  # The hotspot through a restart of NetworkManager and a sleep: back by itself,
  # the client with it, and the window never claiming what is not so.
  w_app_start KESTRUNE "KestruneKey13" || check "night: the window starts" false
  out=$(w_app start 120)
  check "night: hosting" has "$out" "box Wi-Fi started successfully!"
  w_cli_join KESTRUNE WPA-PSK KestruneKey13 && w_cli_lease >/dev/null
  check "night: a client is on it" same "$(w_cli_fetch)" 10.98.1.2
  w_nm_restart
  check "night: after NetworkManager restarts the access point is back" w_wait 30 sh -c "iw dev wlan0 info | grep -q 'type AP'"
  check "night: the client is back through NAT" w_wait 40 sh -c "[ \"\$(ip netns exec cli curl -s -m 2 http://$W_SERVER/cgi-bin/ip)\" = 10.98.1.2 ]"
  check "night: the window shows the hotspot up" same "$(w_app 'wait-wireless Connected 20' | tail -1)" done
  w_nm_sleep true
  check "night: asleep, the access point is down" w_wait 20 sh -c "! iw dev wlan0 info | grep -q 'type AP'"
  check "night: asleep, the window does not show it up" same "$(w_app 'wait-wireless Disconnected 20' | tail -1)" done
  w_nm_sleep false
  check "night: awake, the access point is back" w_wait 30 sh -c "iw dev wlan0 info | grep -q 'type AP'"
  check "night: awake, the client is back through NAT" w_wait 40 sh -c "[ \"\$(ip netns exec cli curl -s -m 2 http://$W_SERVER/cgi-bin/ip)\" = 10.98.1.2 ]"
  check "night: awake, the window shows it up" same "$(w_app 'wait-wireless Connected 20' | tail -1)" done
  out=$(w_app stop 60)
  check "night: Stop WiFi still ends it" has "$out" "box Wi-Fi stopped successfully!"
  check "night: and it stays down" bash -c "sleep 3; ! iw dev wlan0 info | grep -q 'type AP'"
  w_cli_stop
  w_app_exit
  check "night: nothing of ours left" same "$(w_our_profiles)" 0
fi

if wants devices; then
  # Who is on the hotspot, told by the kernel's station events, and a device
  # blocked by its hardware address whatever address it takes.
  w_app_start KESTRUNE "KestruneKey13" || check "devices: the window starts" false
  out=$(w_app start 120)
  check "devices: hosting" has "$out" "box Wi-Fi started successfully!"
  out=$(w_app devices)
  check "devices: no row while no one is on" hasnt "$out" "device "
  cli_mac=$(w_cli cat /sys/class/net/wlan1/address)
  w_cli_join KESTRUNE WPA-PSK KestruneKey13
  cli_ip=$(W_CLI_NAME=phone-1 w_cli_lease)
  check "devices: the client's row comes without a refresh" same "$(w_app 'wait-devices 1 20' | tail -1)" done
  out=$(w_app devices)
  check "devices: with its hardware address, address and the name it gave" has "$out" "device $cli_mac $cli_ip phone-1 on allowed"
  check "devices: the status bar counts it" has "$out" "count 1 device"
  check "devices: before the block the client reaches the Internet" same "$(w_cli_fetch)" 10.98.1.2
  seen=$(wc -l < "$W/cli-wpa.log")
  w_app "block $cli_mac" >/dev/null
  check "devices: blocked, it is sent off the air, told it is no longer valid" \
    w_wait 10 sh -c "tail -n +$((seen + 1)) '$W/cli-wpa.log' | grep -q 'CTRL-EVENT-DISCONNECTED bssid=.* reason=2'"
  check "devices: the row says so" has "$(w_app devices)" "device $cli_mac"
  check "devices: as blocked" has "$(w_app devices)" " blocked"
  check "devices: the block list is kept in setup.ini" grep -qi "$cli_mac" "$(dirname "$W_APP")/setup.ini"
  check "devices: it associates again" \
    w_wait 30 sh -c "ip netns exec cli wpa_cli -p '$W/cli-wpa' -i wlan1 status | grep -q '^wpa_state=COMPLETED'"
  check "devices: but gets no new lease" same "$(w_cli_lease 8)" ""
  check "devices: and no Internet through the laptop" same "$(w_cli_fetch 5)" ""
  # With an address of its own choosing: still off.
  w_cli ip addr flush dev wlan1
  w_cli ip addr add 10.42.0.77/24 dev wlan1
  w_cli ip route replace default via 10.42.0.1 dev wlan1
  check "devices: also with a new address" same "$(w_cli_fetch 5)" ""
  w_app "unblock $cli_mac" >/dev/null
  check "devices: unblocked, it gets a lease again" grep -q '^10\.42\.' <<<"$(w_cli_lease)"
  check "devices: and the Internet through the laptop" same "$(w_cli_fetch)" 10.98.1.2
  check "devices: and no block rules of ours are left" bash -c "! nft list tables | grep -q kestrune-block"
  check "devices: nor in setup.ini" bash -c "! grep -qi '$cli_mac' '$(dirname "$W_APP")/setup.ini'"
  w_cli_stop
  check "devices: a client that left is gone from the list" same "$(w_app 'wait-devices 0 20' | tail -1)" done
  check "devices: and from the count" has "$(w_app devices)" "count 0 devices"
  w_app_exit
  check "devices: nothing of ours left" same "$(w_our_profiles)" 0
fi

if wants peers; then
  # Two programs over real air, as the two-window test does on the simulated one.
  w_app_start KESTRUNE "KestruneKey13" || check "peers: the first window starts" false
  out=$(w_app start 120)
  check "peers: the first computer hosts" has "$out" "box Wi-Fi started successfully!"
  check "peers: the second computer has a NetworkManager of its own" w_peer_up
  check "peers: its scan lists the first one's network" w_wait 40 sh -c \
    "DBUS_SYSTEM_BUS_ADDRESS='$W_PEER_BUS' ip netns exec cli nmcli -t -f SSID device wifi list --rescan yes | grep -qx KESTRUNE"
  w_peer_app_start KESTRUNE "KestruneKey13" || check "peers: the second window starts" false
  out=$(w_peer_app connect 90)
  check "peers: the second window joins through Connect" has "$out" "box Done! Please wait a few seconds to finish the connecting..."
  check "peers: and shows it connected" same "$(w_peer_app 'wait-wireless Connected 30' | tail -1)" done
  check "peers: the second computer got an address from the first" w_wait 30 sh -c "ip netns exec cli ip -4 addr show wlan1 | grep -q 'inet 10\.42\.'"
  check "peers: and reaches the Internet through it" same "$(w_cli_fetch 10)" 10.98.1.2
  w_peer_down
  w_app_exit
  check "peers: nothing of ours left on the first computer" same "$(w_our_profiles)" 0
fi

mkdir -p /mnt/kout/logs && find "$W" -maxdepth 1 -type f -exec cp {} /mnt/kout/logs/ \;
if [ "$failed" -gt 0 ]; then
  for log in nm.log app.out app.err cli-wpa.log peer-nm.log app2.out app2.err; do echo "--- last of $log"; tail -25 "$W/$log" 2>/dev/null; done
fi
echo "radio: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
