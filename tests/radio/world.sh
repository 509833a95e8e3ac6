# The radio bed's world inside the virtual machine, sourced by the guest script.
#
#   laptop  the guest's own namespace: the computer under test. NetworkManager
#           and wpa_supplicant on the system bus manage wlan0 (radio phy0);
#           up1 10.98.1.2 is a wired uplink outside NetworkManager with the
#           default route (removed for the Wi-Fi-only cases)
#   inet    the stand-in Internet: an HTTP server on 10.99.0.80 that answers
#           /cgi-bin/ip with the caller's address, and a DNS that answers
#           every name with it
#   up      a nearby network "Upstream" (WPA2) played by hostapd on radio phy2,
#           with its own DHCP server (10.97.0.0/24) and NAT to inet
#   cli     a Wi-Fi client on radio phy1: a real wpa_supplicant and a DHCP
#           client that touches only its own interface
# The guest has no network device to the outside: nothing here leaves it.
# shellcheck shell=bash

W_SERVER=10.99.0.80
W_UP_SSID=Upstream
W_UP_KEY=UpstreamKey13
W=${W:-/tmp/world}

w_log() { echo "[world] $*" >&2; }

w_wait() {  # seconds, command...
  local limit=$1; shift
  local end=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.2
  done
}

w_inet() { ip netns exec inet "$@"; }
w_up() { ip netns exec up "$@"; }
w_cli() { ip netns exec cli "$@"; }

w_phy_of() { basename "$(readlink -f "/sys/class/net/$1/phy80211")"; }

w_system() {
  mount -t proc proc /proc 2>/dev/null
  mount -t sysfs -o ro sys /sys
  mount -t tmpfs tmpfs /tmp
  mount -t tmpfs tmpfs /run
  mount -t tmpfs tmpfs /var/lib/NetworkManager
  mount -t tmpfs tmpfs /var/log
  mkdir -p /dev/pts /run/dbus /run/netns "$W" && mount -t devpts devpts /dev/pts
  echo 1 > /proc/sys/kernel/sysrq
  hostname laptop
  ip link set lo up
}

w_radios() {
  modprobe mac80211_hwsim radios=3 || return 1
  w_wait 10 test -e /sys/class/net/wlan2 || return 1
  ip netns add inet && ip netns add up && ip netns add cli || return 1
  local p
  for ns in inet up cli; do ip netns exec $ns ip link set lo up; done
  p=$(w_phy_of wlan1); iw phy "$p" set netns name cli || return 1
  p=$(w_phy_of wlan2); iw phy "$p" set netns name up || return 1
}

w_internet() {
  ip link add up1 type veth peer name up1i netns inet
  ip addr add 10.98.1.2/24 dev up1 && ip link set up1 up
  ip route add default via 10.98.1.1 dev up1
  w_inet ip addr add 10.98.1.1/24 dev up1i
  w_inet ip link set up1i up
  w_inet ip addr add $W_SERVER/32 dev lo
  w_inet ip link add upw type veth peer name upwi netns up
  w_inet ip addr add 10.98.3.1/24 dev upw
  w_inet ip link set upw up
  w_up ip addr add 10.98.3.2/24 dev upwi
  w_up ip link set upwi up
  w_up ip route add default via 10.98.3.1
  mkdir -p "$W/www/cgi-bin"
  printf '#!/bin/sh\nprintf "Content-Type: text/plain\\r\\n\\r\\n%%s\\n" "$REMOTE_ADDR"\n' > "$W/www/cgi-bin/ip"
  chmod 755 "$W/www/cgi-bin/ip"
  echo ok > "$W/www/index.html"
  w_inet busybox httpd -f -p $W_SERVER:80 -h "$W/www" &
  w_inet /usr/sbin/dnsmasq --keep-in-foreground --no-resolv --no-hosts --local=/#/ --address=/#/$W_SERVER \
    --listen-address=$W_SERVER --bind-interfaces --pid-file="$W/dns.pid" 2>"$W/dns.log" &
  echo "nameserver $W_SERVER" > /etc/resolv.conf
}

# The nearby network, on channel $1 (default 1).
w_upstream() {
  local channel=${1:-1}
  cat > "$W/hostapd.conf" <<CONF
interface=wlan2
driver=nl80211
ssid=$W_UP_SSID
hw_mode=g
channel=$channel
wpa=2
wpa_key_mgmt=WPA-PSK
rsn_pairwise=CCMP
wpa_passphrase=$W_UP_KEY
ctrl_interface=$W/hostapd
CONF
  w_up ip addr add 10.97.0.1/24 dev wlan2
  w_up hostapd -B -P "$W/hostapd.pid" -f "$W/hostapd.log" "$W/hostapd.conf" || return 1
  w_up sysctl -qw net.ipv4.ip_forward=1
  printf 'table ip upnat {\n chain post { type nat hook postrouting priority 100; oifname "upwi" masquerade; }\n}\n' | w_up nft -f -
  w_up /usr/sbin/dnsmasq --keep-in-foreground --no-resolv --no-hosts --interface=wlan2 --bind-interfaces \
    --dhcp-range=10.97.0.10,10.97.0.50,255.255.255.0,1h --dhcp-option=3,10.97.0.1 --dhcp-option=6,$W_SERVER \
    --dhcp-leasefile="$W/up.leases" --pid-file="$W/up-dns.pid" --port=0 2>"$W/up-dns.log" &
}

w_bus() {
  cat > "$W/bus.conf" <<CONF
<busconfig><type>system</type><listen>unix:path=/run/dbus/system_bus_socket</listen><auth>EXTERNAL</auth>
<policy context="default"><allow user="*"/><allow own="*"/><allow send_destination="*"/><allow receive_sender="*"/></policy></busconfig>
CONF
  dbus-daemon --config-file="$W/bus.conf" --nofork > "$W/bus.log" 2>&1 &
  w_wait 10 test -S /run/dbus/system_bus_socket || return 1
  export DBUS_SYSTEM_BUS_ADDRESS=unix:path=/run/dbus/system_bus_socket
  wpa_supplicant -u -s -O /run/wpa_supplicant > "$W/wpa.log" 2>&1 &
  w_wait 10 busctl --system status fi.w1.wpa_supplicant1 || w_wait 10 sh -c 'dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.ListNames | grep -q fi.w1'
}

# w_nm_conf DIR UNMANAGED: NetworkManager's configuration for one computer.
w_nm_conf() {
  mkdir -p "$1/conf.d" "$1/profiles"
  cat > "$1/NetworkManager.conf" <<CONF
[main]
plugins=keyfile
auth-polkit=false
dns=none
rc-manager=unmanaged
hostname-mode=none
no-auto-default=*
[keyfile]
path=$1/profiles
unmanaged-devices=$2
[connectivity]
enabled=false
[logging]
level=INFO
CONF
}

w_nm_args() {
  echo "--no-daemon --config=$1/NetworkManager.conf --config-dir=$1/conf.d --system-config-dir=$1/conf.d" \
    "--intern-config=$1/intern.conf --state-file=$1/state --pid-file=$1/pid"
}

w_nm() {
  w_nm_conf "$W/nm" "interface-name:hwsim0;interface-name:up1"
  # shellcheck disable=SC2046
  NetworkManager $(w_nm_args "$W/nm") > "$W/nm.log" 2>&1 &
  W_NM_PID=$!
  w_wait 30 nmcli -t general status || return 1
  w_wait 30 sh -c 'nmcli -t -f DEVICE,STATE device | grep -q "^wlan0:disconnected"'
}

w_nm_restart() {
  kill -TERM "$W_NM_PID"; wait "$W_NM_PID" 2>/dev/null
  # shellcheck disable=SC2046
  NetworkManager $(w_nm_args "$W/nm") >> "$W/nm.log" 2>&1 &
  W_NM_PID=$!
  w_wait 30 nmcli -t general status
}

w_nm_sleep() {  # true or false: what a suspend and a resume tell NetworkManager
  dbus-send --system --print-reply --dest=org.freedesktop.NetworkManager /org/freedesktop/NetworkManager \
    org.freedesktop.NetworkManager.Sleep "boolean:$1" >/dev/null
}

# A second computer on the client's radio, with a bus, a supplicant and a
# NetworkManager of its own (its own mount namespace: /run and the state folder).
W_PEER_BUS=unix:path=$W/peer_bus
w_peer_up() {
  w_cli_stop
  w_nm_conf "$W/nm2" "interface-name:lo"
  sed "s|unix:path=/run/dbus/system_bus_socket|$W_PEER_BUS|" "$W/bus.conf" > "$W/peer-bus.conf"
  mkdir -p "$W/nm2/varlib"
  w_cli unshare --mount --propagation private sh -c "mount -t tmpfs tmpfs /run && mkdir -p /run/dbus && \
    mount -o remount,bind,ro /sys && mount --bind '$W/nm2/varlib' /var/lib/NetworkManager && \
    (dbus-daemon --config-file='$W/peer-bus.conf' --nofork > '$W/peer-bus.log' 2>&1 &) && \
    sleep 1 && export DBUS_SYSTEM_BUS_ADDRESS='$W_PEER_BUS' && \
    (wpa_supplicant -u -s > '$W/peer-wpa.log' 2>&1 &) && sleep 1 && \
    exec NetworkManager $(w_nm_args "$W/nm2")" > "$W/peer-nm.log" 2>&1 &
  W_PEER_NM=$!
  w_wait 30 w_peer_nmcli -t general status || return 1
  w_wait 30 sh -c "DBUS_SYSTEM_BUS_ADDRESS='$W_PEER_BUS' ip netns exec cli nmcli -t -f DEVICE,STATE device | grep -q '^wlan1:disconnected'"
}
w_peer_nmcli() { DBUS_SYSTEM_BUS_ADDRESS=$W_PEER_BUS w_cli nmcli "$@"; }

# The second window, in the client's namespace on the peer's bus; commands on fd 8.
w_peer_app_start() {
  rm -rf "$W/app2"; cp -r "$(dirname "$W_APP")" "$W/app2"
  printf '[System]\nSSID=%s\nPassword=%s\n' "$1" "$2" > "$W/app2/setup.ini"
  rm -f "$W/app2.in"; mkfifo "$W/app2.in"
  : > "$W/app2.out"
  mkdir -p "$W/peer-runtime"
  DBUS_SYSTEM_BUS_ADDRESS=$W_PEER_BUS XDG_RUNTIME_DIR=$W/peer-runtime KESTRUNE_PLATFORM=linux \
    KESTRUNE_WIRELESS_LIBRARY="$W/app2/nm/libwireless.so" \
    ip netns exec cli "$W/app2/$(basename "$W_APP")" < "$W/app2.in" >> "$W/app2.out" 2>> "$W/app2.err" &
  W_PEER_APP=$!
  exec 8> "$W/app2.in"
  w_wait 60 grep -q '^ready' "$W/app2.out"
}

w_peer_app() { w_ask 8 "$W/app2.out" "$@"; }

w_peer_down() {
  if [ -n "${W_PEER_APP:-}" ]; then
    echo exit >&8; exec 8>&-
    w_wait 60 sh -c "! kill -0 $W_PEER_APP" || kill -KILL "$W_PEER_APP" 2>/dev/null
    wait "$W_PEER_APP" 2>/dev/null; W_PEER_APP=
  fi
  local pid
  for pid in $(ip netns pids cli); do kill "$pid" 2>/dev/null; done
  w_wait 10 sh -c '[ -z "$(ip netns pids cli)" ]'
  for pid in $(ip netns pids cli); do kill -KILL "$pid" 2>/dev/null; done
  true
}

w_up_all() {
  w_system && w_radios && w_internet && w_upstream 1 && w_bus && w_nm
}

# --- an ordinary user, and polkit deciding -----------------------------------

# polkit on the laptop's bus, NetworkManager asking it, a user "alice", our
# action and helper where the package puts them. The bed has no login
# sessions: the group netdev stands for the local, active desktop session
# that the distribution's rules give these rights.
w_polkit_up() {
  [ -x /usr/lib/polkit-1/polkitd ] && [ -u /usr/bin/pkexec ] || return 1
  id alice >/dev/null 2>&1 || useradd -M -d "$W" -s /bin/sh alice || return 1
  getent group netdev >/dev/null || groupadd -r netdev || return 1
  mkdir -p /usr/lib/kestrune /etc/polkit-1/rules.d
  cp "$(dirname "$W_APP")/kestrune-ap-helper" /usr/lib/kestrune/ && chown root:root /usr/lib/kestrune/kestrune-ap-helper
  cp "$HERE/example.kestrune.Kestrune.policy" /usr/share/polkit-1/actions/ || return 1
  cat > /etc/polkit-1/rules.d/40-bed.rules <<'RULES'
polkit.addRule(function(action, subject) {
  var ours = action.id.indexOf("org.freedesktop.NetworkManager.") == 0 ||
             action.id == "example.kestrune.Kestrune.manage-access-point";
  if (!ours) return polkit.Result.NOT_HANDLED;
  if (subject.isInGroup("netdev")) return polkit.Result.YES;
  // Anyone else in the local active session, as Debian's defaults have it
  // (no logind here to say the session is one).
  if (subject.user == "alice")
    return action.id == "org.freedesktop.NetworkManager.settings.modify.system" ||
           action.id == "example.kestrune.Kestrune.manage-access-point"
        ? polkit.Result.AUTH_ADMIN_KEEP : polkit.Result.YES;
  return polkit.Result.NOT_HANDLED;
});
RULES
  /usr/lib/polkit-1/polkitd --no-debug > "$W/polkit.log" 2>&1 &
  W_POLKIT_PID=$!
  w_wait 20 sh -c "dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.ListNames | grep -q org.freedesktop.PolicyKit1" || return 1
  printf '[main]\nauth-polkit=true\n' > "$W/nm/conf.d/polkit.conf"
  w_nm_restart
  w_wait 30 sh -c 'nmcli -t -f DEVICE,STATE device | grep -q "^wlan0:disconnected"'
}

w_polkit_down() {
  rm -f "$W/nm/conf.d/polkit.conf"
  w_nm_restart
  kill "$W_POLKIT_PID" 2>/dev/null; wait "$W_POLKIT_PID" 2>/dev/null
  w_wait 30 sh -c 'nmcli -t -f DEVICE,STATE device | grep -q "^wlan0:disconnected"'
}

# --- the client on its own radio ---------------------------------------------

w_cli_stop() {
  [ -f "$W/cli-wpa.pid" ] && kill "$(cat "$W/cli-wpa.pid")" 2>/dev/null
  rm -f "$W/cli-wpa.pid"
  w_wait 5 sh -c "! pgrep -f 'wpa_supplicant -B -i wlan1' >/dev/null"
  w_cli ip addr flush dev wlan1 2>/dev/null
  w_cli ip link set wlan1 down 2>/dev/null
  true
}

# w_cli_join SSID KEY-MGMT KEY: associates (WPA-PSK, WEP or NONE); 0 once associated.
w_cli_join() {
  local ssid=$1 mgmt=$2 key=$3
  w_cli_stop
  {
    echo "ctrl_interface=$W/cli-wpa"
    echo "network={"
    echo "  ssid=\"$ssid\""
    echo "  scan_ssid=1"
    case $mgmt in
      WPA-PSK) echo "  key_mgmt=WPA-PSK"; echo "  psk=\"$key\"" ;;
      WEP) echo "  key_mgmt=NONE"; echo "  wep_key0=\"$key\""; echo "  wep_tx_keyidx=0" ;;
      *) echo "  key_mgmt=NONE" ;;
    esac
    echo "}"
  } > "$W/cli-wpa.conf"
  w_cli ip link set wlan1 up
  w_cli wpa_supplicant -B -i wlan1 -c "$W/cli-wpa.conf" -P "$W/cli-wpa.pid" -f "$W/cli-wpa.log" || return 1
  w_wait "${4:-40}" sh -c "ip netns exec cli wpa_cli -p '$W/cli-wpa' -i wlan1 status | grep -q '^wpa_state=COMPLETED'"
}

w_cli_status() { w_cli wpa_cli -p "$W/cli-wpa" -i wlan1 status 2>/dev/null; }

# The client's lease; prints the address.
w_cli_lease() {
  cat > "$W/udhcpc.sh" <<'SCRIPT'
#!/bin/sh
case "$1" in
  bound|renew)
    ip addr flush dev "$interface"
    ip addr add "$ip/${mask:-24}" dev "$interface"
    [ -n "$router" ] && ip route replace default via "${router%% *}" dev "$interface"
    echo "$ip" > "$LEASE_FILE" ;;
esac
exit 0
SCRIPT
  chmod 755 "$W/udhcpc.sh"
  rm -f "$W/lease"
  # W_CLI_NAME: the host name the client gives the DHCP server.
  w_cli env LEASE_FILE="$W/lease" timeout "${1:-30}" busybox udhcpc -f -q -n -t 10 -T 2 -i wlan1 \
    ${W_CLI_NAME:+-x "hostname:$W_CLI_NAME"} -s "$W/udhcpc.sh" >/dev/null 2>&1
  [ -s "$W/lease" ] && cat "$W/lease"
}

w_cli_fetch() { w_cli curl -s -m "${1:-8}" "http://$W_SERVER/cgi-bin/ip" 2>/dev/null; }

# Until NetworkManager's scan on wlan0 lists the network, as a user waits for it.
w_scan_sees() {
  local end=$((SECONDS + ${2:-40}))
  while [ $SECONDS -lt $end ]; do
    nmcli -t -f SSID device wifi list ifname wlan0 --rescan yes 2>/dev/null | grep -qxF "$1" && return 0
    sleep 2
  done
  return 1
}

# --- the program -------------------------------------------------------------

# w_app_start SSID KEY [LINE...]: the window with these settings (and more
# lines of its [System] section); commands go to fd 7,
# its answers to $W/app.out. With W_APP_USER set it runs as that user, from a
# copy of its own, with the helper where the package installs it.
w_app_start() {
  local bin app
  bin=$(dirname "$W_APP") app=$W_APP
  if [ -n "${W_APP_USER:-}" ]; then
    rm -rf "$W/userapp" "$W/userrun"; cp -r "$bin" "$W/userapp"; bin=$W/userapp app=$W/userapp/$(basename "$W_APP")
    mkdir -p "$W/userrun" && chmod 700 "$W/userrun"
  fi
  printf '[System]\nSSID=%s\nPassword=%s\n' "$1" "$2" > "$bin/setup.ini"
  shift 2
  [ $# -eq 0 ] || printf '%s\n' "$@" >> "$bin/setup.ini"
  rm -f "$W/app.in"; mkfifo "$W/app.in"
  : > "$W/app.out"
  if [ -n "${W_APP_USER:-}" ]; then
    chown -R "$W_APP_USER" "$W/userapp" "$W/userrun"
    KESTRUNE_PLATFORM=linux KESTRUNE_WIRELESS_LIBRARY="$bin/nm/libwireless.so" \
      KESTRUNE_AP_HELPER=/usr/lib/kestrune/kestrune-ap-helper HOME="$W/userapp" XDG_RUNTIME_DIR="$W/userrun" \
      setpriv --reuid="$W_APP_USER" --regid="$W_APP_USER" --init-groups "$app" < "$W/app.in" >> "$W/app.out" 2>> "$W/app.err" &
  else
    KESTRUNE_PLATFORM=linux KESTRUNE_WIRELESS_LIBRARY="$bin/nm/libwireless.so" \
      "$app" < "$W/app.in" >> "$W/app.out" 2>> "$W/app.err" &
  fi
  W_APP_PID=$!
  exec 7> "$W/app.in"
  w_wait 60 grep -q '^ready' "$W/app.out"
}

# w_ask FD OUTPUT COMMAND [SECONDS]: sends a command to a window, waits for
# its last line; prints its lines.
w_ask() {
  local fd=$1 out=$2 before
  before=$(wc -l < "$out")
  echo "$3" >&"$fd"
  w_wait "${4:-90}" sh -c "tail -n +$((before + 1)) '$out' | grep -qE '^(done|disabled|timeout|unknown|failed|ended)$'" ||
    echo "no-answer"
  tail -n +$((before + 1)) "$out"
}

w_app() { w_ask 7 "$W/app.out" "$@"; }

w_app_exit() {
  echo exit >&7
  exec 7>&-
  w_wait 60 sh -c "! kill -0 $W_APP_PID" || kill -KILL "$W_APP_PID" 2>/dev/null
  wait "$W_APP_PID" 2>/dev/null
  W_APP_PID=
}

w_app_kill9() {
  kill -KILL "$W_APP_PID" 2>/dev/null
  wait "$W_APP_PID" 2>/dev/null
  exec 7>&-
  W_APP_PID=
}

# --- what NetworkManager and the radio show ----------------------------------

w_our_profiles() { nmcli -t -f NAME con show | grep -c '^KESTRUNE' || true; }
w_iface_type() { iw dev "$1" info 2>/dev/null | awk '$1 == "type" { print $2 }'; }
w_iface_channel() { iw dev "$1" info 2>/dev/null | awk '$1 == "channel" { print $2 }'; }
w_nat_table() { nft list tables 2>/dev/null | grep -q "nm-shared-$1"; }
