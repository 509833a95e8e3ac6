# A small real network in namespaces of the test's own, sourced by the
# real-network tests:
#
#   inet    HTTP server 10.99.0.80 (answers /cgi-bin/ip with the caller's
#           address), reached from host only by routing, over up1 or up2
#   host    NetworkManager on a private system bus; our code runs here
#           up1  10.98.1.2  external to NetworkManager, default route
#           up2  10.98.2.2  NetworkManager profile "Uplink 2", metric 200
#           dst  the destination (a wired stand-in for the Wi-Fi adapter)
#           brx  an external bridge with no default route, as containers make
#   cli     a client behind dst, leased by busybox udhcpc
#
# Nothing here touches the machine's own namespace: every command that
# changes something runs through bed_ns, which refuses the machine's namespace.
# shellcheck shell=bash

BED_HOST_IP1=10.98.1.2
BED_HOST_IP2=10.98.2.2
BED_SERVER=10.99.0.80
BED_TIMEOUT=${BED_TIMEOUT:-30}

# Why the bed cannot run here; empty when it can.
bed_missing() {
  [ "$(id -u)" -eq 0 ] || { echo "needs root (network namespaces)"; return; }
  local t
  for t in ip NetworkManager nmcli dbus-daemon busybox unshare nft curl; do
    command -v "$t" >/dev/null 2>&1 || { echo "$t is not installed"; return; }
  done
  [ -x /usr/sbin/dnsmasq ] || { echo "dnsmasq is not installed (Debian: dnsmasq-base)"; return; }
  ip netns list >/dev/null 2>&1 || { echo "ip netns does not work here"; return; }
}

bed_log() { echo "[bed] $*" >&2; }

# Runs a command inside one of our namespaces, never the machine's own.
bed_ns() {
  local ns=$1; shift
  local own target
  own=$(readlink /proc/1/ns/net)
  target=$(ip netns exec "$ns" readlink /proc/self/ns/net 2>/dev/null) || { bed_log "no namespace $ns"; return 97; }
  if [ -z "$target" ] || [ "$target" = "$own" ] || [ "$target" = "$(readlink /proc/self/ns/net)" ]; then
    bed_log "refusing to work in the machine's own namespace"; return 97
  fi
  ip netns exec "$ns" "$@"
}

bed_host() { bed_ns "$BED_NS_HOST" env DBUS_SYSTEM_BUS_ADDRESS="$BED_BUS" "$@"; }
bed_cli() { bed_ns "$BED_NS_CLI" "$@"; }
bed_inet() { bed_ns "$BED_NS_INET" "$@"; }
bed_nmcli() { bed_host nmcli "$@"; }

bed_wait() {  # seconds, command...
  local limit=$1; shift
  local end=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.2
  done
}

bed_pid_track() { echo "$1" >> "$BED_DIR/pids"; }

# Beds of runs that were killed before their teardown (their script is gone):
# their processes are ended and their namespaces removed.
bed_sweep() {
  local ns owner pid
  for ns in $(ip netns list 2>/dev/null | awk '{ print $1 }' | grep -E '^ksr[0-9]+-(inet|host|cli)$'); do
    owner=${ns#ksr}
    owner=${owner%%-*}
    [ "$owner" = $$ ] && continue
    kill -0 "$owner" 2>/dev/null && continue
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null; done
    ip netns del "$ns" 2>/dev/null && bed_log "removed $ns, left by a run that ended without its teardown"
  done
}

# NetworkManager in the host namespace, on the bed's bus and folders.
bed_nm_start() {
  local nm_cmd="mount -t tmpfs tmpfs /run && mount -o remount,bind,ro /sys && \
mount --bind '$BED_DIR/nm/varlib' /var/lib/NetworkManager && \
mount --bind '$BED_DIR/resolv.conf' /etc/resolv.conf && ${BED_NM_PREP:-true} && \
exec env DBUS_SYSTEM_BUS_ADDRESS='$BED_BUS' NetworkManager --no-daemon \
  --config='$BED_DIR/nm/NetworkManager.conf' --config-dir='$BED_DIR/nm/conf.d' \
  --system-config-dir='$BED_DIR/nm/conf.d' --intern-config='$BED_DIR/nm/intern.conf' \
  --state-file='$BED_DIR/nm/state' --pid-file='$BED_DIR/nm/pid' --debug"
  bed_ns "$BED_NS_HOST" unshare --mount --uts --propagation private sh -c "$nm_cmd" >> "$BED_DIR/nm.log" 2>&1 &
  BED_NM_PID=$!
  bed_pid_track $BED_NM_PID
  bed_wait 20 bed_nmcli -t general status || { bed_log "NetworkManager did not answer"; tail -20 "$BED_DIR/nm.log" >&2; return 1; }
}

# A restart of NetworkManager under whatever runs: the same configuration and profiles.
bed_nm_restart() {
  kill -TERM "$BED_NM_PID" 2>/dev/null
  bed_wait 20 bash -c "! kill -0 $BED_NM_PID 2>/dev/null"
  wait "$BED_NM_PID" 2>/dev/null
  bed_nm_start
}

# What a suspend (true) and a resume (false) tell NetworkManager.
bed_nm_sleep() {
  bed_host dbus-send --system --print-reply --dest=org.freedesktop.NetworkManager /org/freedesktop/NetworkManager \
    org.freedesktop.NetworkManager.Sleep "boolean:$1" >/dev/null
}

bed_up() {
  bed_sweep
  BED_DIR=$(mktemp -d /tmp/kestrune-bed.XXXXXX)
  local tag=ksr$$
  BED_NS_INET=$tag-inet BED_NS_HOST=$tag-host BED_NS_CLI=$tag-cli
  : > "$BED_DIR/pids"
  echo "$BED_NS_INET $BED_NS_HOST $BED_NS_CLI" > "$BED_DIR/namespaces"
  local ns
  for ns in $BED_NS_INET $BED_NS_HOST $BED_NS_CLI; do ip netns add "$ns" || return 1; done
  for ns in $BED_NS_INET $BED_NS_HOST $BED_NS_CLI; do bed_ns "$ns" ip link set lo up || return 1; done

  # Veth pairs are made inside host and one end moved, so none is ever in the machine's namespace.
  BED_BUS=unix:path=$BED_DIR/system_bus
  bed_ns "$BED_NS_HOST" ip link add up1 type veth peer name up1i netns "$BED_NS_INET" || return 1
  bed_ns "$BED_NS_HOST" ip link add up2 type veth peer name up2i netns "$BED_NS_INET" || return 1
  bed_ns "$BED_NS_HOST" ip link add dst type veth peer name cli0 netns "$BED_NS_CLI" || return 1

  bed_inet ip addr add 10.98.1.1/24 dev up1i
  bed_inet ip addr add 10.98.2.1/24 dev up2i
  bed_inet ip addr add $BED_SERVER/32 dev lo
  bed_inet ip link set up1i up
  bed_inet ip link set up2i up
  bed_host ip addr add $BED_HOST_IP1/24 dev up1
  bed_host ip link set up1 up
  bed_host ip route add default via 10.98.1.1 dev up1
  bed_host ip link add brx type bridge
  bed_host ip addr add 172.30.0.1/16 dev brx
  bed_host ip link set brx up
  bed_cli ip link set cli0 up

  mkdir -p "$BED_DIR/www/cgi-bin"
  printf '#!/bin/sh\nprintf "Content-Type: text/plain\\r\\n\\r\\n%%s\\n" "$REMOTE_ADDR"\n' > "$BED_DIR/www/cgi-bin/ip"
  chmod 755 "$BED_DIR/www/cgi-bin/ip"
  echo ok > "$BED_DIR/www/index.html"
  bed_inet busybox httpd -f -p $BED_SERVER:80 -h "$BED_DIR/www" &
  bed_pid_track $!

  # The host's private system bus, reachable by a socket path from any namespace.
  cat > "$BED_DIR/bus.conf" <<CONF
<busconfig><type>system</type><listen>$BED_BUS</listen><auth>EXTERNAL</auth>
<policy context="default"><allow user="*"/><allow own="*"/><allow send_destination="*"/><allow receive_sender="*"/></policy></busconfig>
CONF
  bed_ns "$BED_NS_HOST" dbus-daemon --config-file="$BED_DIR/bus.conf" --nofork > "$BED_DIR/bus.log" 2>&1 &
  bed_pid_track $!
  bed_wait 10 test -S "$BED_DIR/system_bus" || { bed_log "bus did not start"; return 1; }

  mkdir -p "$BED_DIR/nm/conf.d" "$BED_DIR/nm/profiles" "$BED_DIR/nm/varlib"
  echo "nameserver $BED_SERVER" > "$BED_DIR/resolv.conf"
  cat > "$BED_DIR/nm/NetworkManager.conf" <<CONF
[main]
plugins=keyfile
auth-polkit=${BED_AUTH_POLKIT:-false}
dns=none
rc-manager=unmanaged
hostname-mode=none
no-auto-default=*
[keyfile]
path=$BED_DIR/nm/profiles
unmanaged-devices=interface-name:up1
[connectivity]
enabled=false
[logging]
level=${BED_NM_LOG_LEVEL:-INFO}
CONF
  bed_nm_start || return 1
  bed_nmcli con add type ethernet ifname up2 con-name "Uplink 2" ipv4.method manual \
    ipv4.addresses $BED_HOST_IP2/24 ipv4.gateway 10.98.2.1 ipv4.route-metric 200 ipv6.method ignore >/dev/null || return 1
  bed_nmcli con add type ethernet ifname dst con-name "Wired dst" ipv4.method auto ipv4.may-fail yes \
    ipv6.method link-local >/dev/null || return 1
  bed_wait $BED_TIMEOUT bed_active "Uplink 2" || { bed_log "Uplink 2 did not come up"; return 1; }
  bed_wait $BED_TIMEOUT bed_active "Wired dst" || { bed_log "Wired dst did not come up"; return 1; }
}

bed_active() { bed_nmcli -g GENERAL.STATE con show "$1" 2>/dev/null | grep -q '^activated$'; }

bed_method() { bed_nmcli -g ipv4.method con show "$1"; }

# The client's lease; prints the leased address.
bed_lease() {
  bed_cli ip addr flush dev cli0
  bed_cli ip route flush dev cli0 2>/dev/null || true
  cat > "$BED_DIR/udhcpc.sh" <<'SCRIPT'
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
  chmod 755 "$BED_DIR/udhcpc.sh"
  rm -f "$BED_DIR/lease"
  bed_cli env LEASE_FILE="$BED_DIR/lease" timeout "${1:-20}" busybox udhcpc -f -q -n -t 8 -T 2 -i cli0 \
    -s "$BED_DIR/udhcpc.sh" >/dev/null 2>&1
  [ -s "$BED_DIR/lease" ] && cat "$BED_DIR/lease"
}

# What the Internet server saw as the client's address; empty when unreachable.
bed_fetch() {
  bed_cli curl -s -m "${1:-5}" "http://$BED_SERVER/cgi-bin/ip" 2>/dev/null
}

# Ends every process in our namespaces by id, removes the namespaces and the
# folder; its logs are kept in $BED_KEEP_LOGS/<bed> when that is set.
bed_down() {
  [ -n "${BED_DIR:-}" ] || return 0
  local ns pid sig end
  for sig in TERM KILL; do
    if [ -f "$BED_DIR/pids" ]; then
      while read -r pid; do kill -$sig "$pid" 2>/dev/null; done < "$BED_DIR/pids"
    fi
    for ns in $(cat "$BED_DIR/namespaces" 2>/dev/null); do
      for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -$sig "$pid" 2>/dev/null; done
    done
    end=$((SECONDS + 5))
    while [ $SECONDS -lt $end ]; do
      pid=
      for ns in $(cat "$BED_DIR/namespaces" 2>/dev/null); do pid=$pid$(ip netns pids "$ns" 2>/dev/null); done
      [ -z "$pid" ] && break
      sleep 0.1
    done
  done
  if [ -f "$BED_DIR/pids" ]; then
    while read -r pid; do wait "$pid" 2>/dev/null; done < "$BED_DIR/pids"
  fi
  for ns in $(cat "$BED_DIR/namespaces" 2>/dev/null); do ip netns del "$ns" 2>/dev/null; done
  if [ -n "${BED_KEEP_LOGS:-}" ]; then
    mkdir -p "$BED_KEEP_LOGS/${BED_DIR##*/}" &&
      find "$BED_DIR" -maxdepth 1 -type f \( -name '*.log' -o -name '*.err' -o -name '*.out' \) \
        -exec cp {} "$BED_KEEP_LOGS/${BED_DIR##*/}/" \;
  fi
  rm -rf "$BED_DIR"
  BED_DIR=
}

# What a bed tagged ksr<pid> may have left behind; empty when nothing. Only reads.
bed_leftovers() {
  local tag=$1 own pid comm ns
  ip netns list 2>/dev/null | awk '{ print $1 }' | grep "^$tag-" | sed 's/^/namespace /'
  own=$(readlink /proc/1/ns/net)
  while read -r pid comm; do
    case $comm in NetworkManager|dnsmasq|udhcpc|busybox) ;; *) continue ;; esac
    ns=$(readlink "/proc/$pid/ns/net" 2>/dev/null) || continue
    [ "$ns" = "$own" ] && echo "process $pid $comm in the machine's namespace"
  done < <(ps -eo pid=,comm=)
  nft list tables 2>/dev/null | grep nm-shared | sed 's/^/nft /'
  true
}
