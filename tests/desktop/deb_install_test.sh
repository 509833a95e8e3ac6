#!/usr/bin/env bash
# Builds the Debian package from the build tree, installs it on this machine,
# runs the installed program as an ordinary user on the simulated machine to
# its first paint, and purges it again, checking that nothing stays behind.
# Needs root and dpkg; skipped (77) otherwise, or when the package is already
# installed here (it is then someone's, not this test's to remove).
set -euo pipefail
build=${1:?usage: deb_install_test.sh BUILD_DIR}
skip() { echo "SKIPPED: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
command -v dpkg >/dev/null && command -v cpack >/dev/null || skip "no dpkg or cpack"
dpkg-query -W -f='${Status}' kestrune 2>/dev/null | grep -q "ok installed" && skip "kestrune is installed on this machine already"

work=$(mktemp -d /tmp/kestrune-deb-XXXXXX)
installed=0
cleanup() {
  if [ "$installed" -eq 1 ]; then apt_get purge kestrune >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# apt waits for a package manager that another process runs; dpkg would give up at once.
apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -y -o DPkg::Lock::Timeout=300 "$@"; }

# What the package may touch, listed before and after; the caches that the
# system's own triggers keep are theirs.
snapshot() {
  find /usr/bin /usr/lib/kestrune /usr/share/applications /usr/share/metainfo /usr/share/icons/hicolor \
    /usr/share/polkit-1/actions /var/lib/dpkg/info -maxdepth 4 \( -path '*kestrune*' -o -path '*Kestrune*' -o -name '*.desktop' \) \
    2>/dev/null | sort || true
}

( cd "$build" && cpack -G DEB --config CPackConfig.cmake -B "$work/pkg" ) >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/pkg/kestrune_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libqt6svg6 libcurl4 libc6; do
  [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done

before=$(snapshot)
apt_get install --no-install-recommends "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "installing"; }
installed=1

app=/usr/lib/kestrune
[ "$(readlink -f /usr/bin/kestrune)" = "$app/kestrune" ] || fail "/usr/bin/kestrune does not lead to $app/kestrune"
for f in "$app/libwireless.so" "$app/update.dll" \
         /usr/share/applications/example.kestrune.Kestrune.desktop \
         /usr/share/metainfo/example.kestrune.Kestrune.metainfo.xml \
         /usr/share/icons/hicolor/scalable/apps/example.kestrune.Kestrune.svg \
         /usr/share/icons/hicolor/48x48/apps/example.kestrune.Kestrune.png; do
  [ -f "$f" ] || fail "not installed: $f"
done
# The message catalogues travel with the program once the build makes them.
if [ -d "$build/bin/locale" ]; then
  [ -n "$(find "$app/locale" -name '*.mo' 2>/dev/null)" ] || fail "the catalogues are not installed"
fi
sim=$app/sim/libwireless.so
[ -f "$sim" ] || sim=$app/libwireless.so

# With the NetworkManager library comes the helper that makes its virtual access
# point, run as root through pkexec only: so root's, and never setuid.
if [ -f "$build/bin/nm/libwireless.so" ]; then
  helper=$app/kestrune-ap-helper
  [ -f "$helper" ] && [ -x "$helper" ] || fail "not installed as an executable: $helper"
  [ "$(stat -c %u:%g "$helper")" = 0:0 ] || fail "$helper is not root's: $(stat -c %U:%G "$helper")"
  [ ! -u "$helper" ] && [ ! -g "$helper" ] || fail "$helper is setuid or setgid"
  (( ($(stat -c '0%a' "$helper") & 8#022) == 0 )) || fail "others may write $helper: $(stat -c %a "$helper")"
  ! ldd "$helper" | grep -Eq 'libQt|libdbus|libnm|libglib' || fail "$helper links more than it needs: $(ldd "$helper")"
  # It runs, and refuses a name not its own before touching anything (in a namespace of its own where it can).
  isolate=()
  unshare -n true 2>/dev/null && isolate=("$(command -v unshare)" -n)
  set +e
  why=$(env -i "${isolate[@]}" "$helper" remove lo 2>&1 >/dev/null)
  rc=$?
  set -e
  [ "$rc" -eq 2 ] && [[ $why == *"not an access point interface of ours"* ]] || fail "the installed helper: exit $rc, $why"

  policy=/usr/share/polkit-1/actions/example.kestrune.Kestrune.policy
  [ -f "$policy" ] || fail "not installed: $policy"
  dtd=/usr/share/polkit-1/policyconfig-1.dtd
  if [ -f "$dtd" ]; then
    xmllint --noout --nonet --dtdvalid "$dtd" "$policy" || fail "$policy does not follow polkit's DTD"
  else
    xmllint --noout --nonet "$policy" || fail "$policy is not well-formed"
  fi
  action='//action[@id="example.kestrune.Kestrune.manage-access-point"]'
  value() { xmllint --nonet --xpath "string($action/$1)" "$policy"; }
  [ "$(value 'annotate[@key="org.freedesktop.policykit.exec.path"]')" = "$helper" ] ||
    fail "the action does not name $helper"
  [ "$(value message)" = "Create or remove the virtual access point of a Wi-Fi adapter, or block devices on its hosted network" ] || fail "the action's message"
  [ "$(value defaults/allow_any)/$(value defaults/allow_inactive)/$(value defaults/allow_active)" = no/no/auth_admin_keep ] ||
    fail "the action's defaults: $(value defaults/allow_any)/$(value defaults/allow_inactive)/$(value defaults/allow_active)"
fi

# An ordinary user starts it the way the desktop entry does, by its name on PATH.
home=$work/home
mkdir -p "$home"
chown nobody "$home"
chmod 755 "$work"
set +e
timeout -s KILL 60 setpriv --reuid=nobody --regid=nogroup --clear-groups \
  env -i PATH=/usr/bin:/bin HOME="$home" QT_QPA_PLATFORM=offscreen KESTRUNE_PLATFORM=sim \
  KESTRUNE_WIRELESS_LIBRARY="$sim" KESTRUNE_SIM_AIR="$home/air" KESTRUNE_FIRST_PAINT_REPORT=1 \
  kestrune >"$work/run.log" 2>&1
rc=$?
set -e
grep -q '^first-paint-ns=' "$work/run.log" || { cat "$work/run.log"; fail "no first paint (exit $rc)"; }
[ "$rc" -eq 0 ] || { cat "$work/run.log"; fail "the installed program ended with $rc"; }
grep -q '^SSID=KESTRUNE' "$home/.config/kestrune/setup.ini" || fail "settings not in the user's config folder"
[ ! -e "$app/setup.ini" ] || fail "an ordinary user's settings landed in $app"

# Root may write the program's folder, so its settings land there; purging takes them along.
env -i PATH=/usr/bin:/bin HOME="$work/root-home" QT_QPA_PLATFORM=offscreen KESTRUNE_PLATFORM=sim \
  KESTRUNE_WIRELESS_LIBRARY="$sim" KESTRUNE_SIM_AIR="$work/root-air" KESTRUNE_FIRST_PAINT_REPORT=1 \
  timeout -s KILL 60 kestrune >"$work/run.log" 2>&1 || { cat "$work/run.log"; fail "the program as root"; }
[ -f "$app/setup.ini" ] || fail "root's settings are not beside the executable"

apt_get purge kestrune >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "purging"; }
installed=0
! dpkg-query -W -f='${Status}' kestrune 2>/dev/null | grep -q "ok installed" || fail "still installed"
[ ! -e "$app" ] || fail "$app stayed behind"
after=$(snapshot)
[ "$before" = "$after" ] || { diff <(echo "$before") <(echo "$after") >&2; fail "files stayed behind"; }
echo "installed, ran to first paint and purged: $deb"
