#!/usr/bin/env bash
# Sharing control on a real NetworkManager, seen from outside: the client's
# lease, what the Internet server sees, the profiles and rules left behind.
# Usage: sharing.sh DRIVER (the kestrune_realnet_driver program)
set -u
DRIVER=$1
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/testbed.sh"

why=$(bed_missing)
if [ -n "$why" ]; then echo "SKIPPED: real-network tests: $why"; exit 77; fi

passed=0 failed=0
check() {  # description, then a command that must succeed
  local what=$1; shift
  if "$@"; then passed=$((passed + 1)); echo "PASS $what"
  else failed=$((failed + 1)); echo "FAIL $what"; fi
}
same() { [ "$1" = "$2" ] || { echo "  expected '$2', got '$1'" >&2; return 1; }; }
drive() { bed_host "$DRIVER" "$@" 2>>"$BED_DIR/driver.err" | tail -1; }
no_rules() { ! bed_host ip rule | grep -q 'lookup 21042\|21043'; }
no_nat() { ! bed_host nft list tables | grep -q nm-shared; }
no_table_routes() { [ -z "$(bed_nmcli -g ipv4.routes con show 'Uplink 2' | grep 'table=21042')" ]; }
no_dhcp_server() {
  local p
  for p in $(ip netns pids "$BED_NS_HOST"); do [ "$(cat "/proc/$p/comm" 2>/dev/null)" != dnsmasq ] || return 1; done
}
# NetworkManager applies a taken change to the kernel after answering.
applied() { bed_wait 5 "$@"; }
ended() { ! grep -q '^[^)]*) [^ZX]' "/proc/$1/stat" 2>/dev/null; }

trap 'bed_down' EXIT
trap 'exit 1' INT TERM
bed_up || { echo "FAIL the test bed did not come up"; exit 1; }

# What a user would call a connection: the external uplink with the default
# route and NetworkManager's own are; the external bridge is not.
list=$(bed_host "$DRIVER" list)
guid() { bed_host "$DRIVER" list | awk -v n="$1" '$1 == "iface" && $2 == n { print $3 }'; }
check "external uplink with the default route is listed connected" grep -q "^conn $(guid up1) 2 " <<<"$list"
check "NetworkManager's second uplink is listed" grep -q "^conn $(guid up2) 2 Uplink 2" <<<"$list"
unlisted() { [ -n "$1" ] && ! grep -qF "conn $1" <<<"$list"; }
check "external bridge without a default route is not listed" unlisted "$(guid brx)"

# The plain case: the default route's uplink as the source.
check "sharing from the default route's uplink switches on" same "$(drive enable up1 dst)" ok
check "the destination's profile shares" same "$(bed_method 'Wired dst')" shared
lease=$(bed_lease)
check "a client behind the destination gets a lease in the shared network" grep -q '^10\.42\.' <<<"$lease"
check "the server sees the client through NAT from up1" same "$(bed_fetch)" "$BED_HOST_IP1"

# The source honoured: not the default route, and never quietly another way.
check "sharing from the second uplink switches on" same "$(drive enable up2 dst)" ok
bed_lease >/dev/null
check "the server sees the client from up2, not the default route" same "$(bed_fetch)" "$BED_HOST_IP2"
bed_nmcli con down "Uplink 2" >/dev/null
check "with up2 down the client's traffic goes nowhere else" same "$(bed_fetch 3)" ""
bed_nmcli con up "Uplink 2" >/dev/null

# Switching off restores everything.
check "switching off succeeds" same "$(drive disable)" ok
check "the destination's method is back" same "$(bed_method 'Wired dst')" auto
check "no rules of ours stay" applied no_rules
check "no routes of ours stay on the source" no_table_routes
check "NetworkManager's NAT is gone" applied no_nat
check "its DHCP server is gone" applied no_dhcp_server
check "no client gets a lease any more" same "$(bed_lease 8)" ""

# Through the night: a running program's sharing comes back after a restart of
# NetworkManager and after a sleep, and the program goes on talking to it.
mkfifo "$BED_DIR/serve.in"
bed_host "$DRIVER" serve < "$BED_DIR/serve.in" > "$BED_DIR/serve.out" 2>>"$BED_DIR/driver.err" &
serving=$!
bed_pid_track $serving
exec 9> "$BED_DIR/serve.in"
served() { grep -c '^ok\|^fail' "$BED_DIR/serve.out"; }
served_more() { [ "$(served)" -gt "$1" ]; }
serve() {  # one command to the running program; its last line
  local n; n=$(served)
  echo "$1" >&9
  bed_wait 60 served_more "$n"
  grep '^ok\|^fail' "$BED_DIR/serve.out" | tail -1
}
check "night: the running program switches sharing on" same "$(serve 'enable up1 dst')" ok
bed_nm_restart
check "night: after NetworkManager restarts the destination is up again" bed_wait 30 bed_active "Wired dst"
check "night: and still shares" same "$(bed_method 'Wired dst')" shared
bed_lease >/dev/null
check "night: a client is served through NAT again" same "$(bed_fetch)" "$BED_HOST_IP1"
check "night: the running program still talks to NetworkManager" same "$(serve list)" ok
# A veth stays up through NetworkManager's sleep; what counts is that it shares after.
bed_nm_sleep true
bed_nm_sleep false
check "night: awake, the destination is up again" bed_wait 30 bed_active "Wired dst"
bed_lease >/dev/null
check "night: awake, a client is served through NAT" same "$(bed_fetch)" "$BED_HOST_IP1"
check "night: the running program switches sharing off" same "$(serve disable)" ok
check "night: the destination's method is back" same "$(bed_method 'Wired dst')" auto
exec 9>&-
bed_wait 10 ended "$serving"

# A crashed run (kill -9) is repaired by the next start.
bed_host "$DRIVER" enable up2 dst --hold > "$BED_DIR/hold.out" 2>>"$BED_DIR/driver.err" &
bed_pid_track $!
bed_wait 60 grep -q '^holding' "$BED_DIR/hold.out"
held=$(awk '/^holding/ { print $2 }' "$BED_DIR/hold.out")
check "the held run shared" grep -q '^ok' "$BED_DIR/hold.out"
[ -n "$held" ] && kill -9 "$held" && bed_wait 5 ended "$held"
check "after kill -9 the destination still shares" same "$(bed_method 'Wired dst')" shared
check "the next start lists the connections" same "$(drive list)" ok
check "the next start restored the destination" same "$(bed_method 'Wired dst')" auto
check "the next start removed the rules" applied no_rules
check "the next start removed the source's routes" no_table_routes
check "the next start ended NetworkManager's NAT" applied no_nat

# Where a choice cannot be honoured, sharing is refused with a reason.
check "one connection as source and destination is refused" same "$(drive enable up1 up1)" "fail 80040A07"
check "that refusal left the destination alone" same "$(bed_method 'Wired dst')" auto
bed_host ip route del default via 10.98.1.1 dev up1
bed_host ip route add default via 10.98.1.1 dev up1 metric 500
check "an external uplink that is not the default route is refused" same "$(drive enable up1 dst)" "fail 80040A02"
check "the refusal left the destination alone" same "$(bed_method 'Wired dst')" auto
bed_host ip route del default via 10.98.1.1 dev up1 metric 500
bed_host ip route add default via 10.98.1.1 dev up1
# A chain of another table that drops forwarded traffic wins over NetworkManager's accept.
printf 'table inet kblock {\n chain block { type filter hook forward priority 0; policy drop; }\n}\n' | bed_host nft -f -
check "a firewall that drops the clients' traffic is named" same "$(drive enable up1 dst)" "fail 80040A05"
bed_host nft delete table inet kblock
out=$(bed_ns "$BED_NS_HOST" unshare --mount sh -c "mount -t tmpfs tmpfs /usr/sbin && exec env DBUS_SYSTEM_BUS_ADDRESS='$BED_BUS' '$DRIVER' enable up1 dst" 2>>"$BED_DIR/driver.err" | tail -1)
check "without a DHCP server sharing is refused" same "$out" "fail 80040A03"
check "nothing shares after that refusal and the switch-off" bash -c "[ \"\$1\" = ok ] && [ \"\$2\" = auto ]" _ "$(drive disable)" "$(bed_method 'Wired dst')"

if [ "$failed" -gt 0 ]; then
  for log in nm.log driver.err; do echo "--- last of $log"; tail -40 "$BED_DIR/$log"; done
fi
trap - EXIT
bed_down
check "teardown leaves no namespace, process or nft table" same "$(bed_leftovers ksr$$)" ""

# The teardown itself, when a test dies half way.
bash -c ". '$HERE/testbed.sh'; trap bed_down EXIT; bed_up >/dev/null 2>&1; echo \$\$ > '/tmp/kestrune-bed-child.$$'; exit 3"
child=$(cat "/tmp/kestrune-bed-child.$$" 2>/dev/null); rm -f "/tmp/kestrune-bed-child.$$"
check "a failing test's bed is torn down too" same "$(bed_leftovers "ksr$child")" ""

# A bed whose run was killed before its teardown (here: a namespace with a
# process in it, tagged with a pid that has ended) is removed by the next bed.
sleep 0 & dead=$!
wait "$dead"
ip netns add "ksr$dead-cli"
ip netns exec "ksr$dead-cli" sleep 300 & sleeper=$!
bed_wait 5 bash -c "[ -n \"\$(ip netns pids ksr$dead-cli 2>/dev/null)\" ]"
bash -c ". '$HERE/testbed.sh'; trap bed_down EXIT; bed_up >/dev/null 2>&1"
check "a bed left by a killed run is removed by the next" same "$(bed_leftovers "ksr$dead")" ""
check "and its processes are ended" bed_wait 5 ended "$sleeper"
kill -KILL "$sleeper" 2>/dev/null; wait "$sleeper" 2>/dev/null
ip netns del "ksr$dead-cli" 2>/dev/null

echo "sharing: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
