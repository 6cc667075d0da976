#!/usr/bin/env bash
# install_test.sh SOURCE-DIR BUILD-DIR WORK-DIR
# The package installed on this computer, as an administrator installs it: the system station
# /var/lib/ingest is its group's (setgid 2770) with a starter TConfig.ini; the installed console,
# started by an operator (a user of the group "ingest") without INGEST_HOME, opens it on a virtual
# display, offering its settings while the station has no channel; an engine started the way
# ingest-recorder@.service starts it (as the user "ingest") is attached, not doubled; a user
# outside the group is refused; installing again and upgrading keep an edited TConfig.ini. The
# package is purged at the end and what the test added (users, the station folder) removed.
# Needs root: skipped otherwise (exit 77).
set -euo pipefail
src=$1 build=$2 work=$3
station=/var/lib/ingest
package=kelo-tumi-ingest

if [[ $(id -u) != 0 ]]; then
  echo "SKIP: installing the package needs root (CI runs this test as root)"
  exit 77
fi
# One install test per computer at a time.
exec 9>/run/lock/ingest-install-test.lock
flock -w 900 9 || { echo "FAIL: another install test holds the lock" >&2; exit 1; }
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
  echo "SKIP: $package is installed on this computer; the test installs and purges it"
  exit 77
fi
if [[ -e $station ]]; then
  echo "SKIP: $station exists on this computer; the test would change a real station"
  exit 77
fi
for tool in Xvfb import xwininfo setpriv dpkg-deb; do
  command -v "$tool" >/dev/null || { echo "FAIL: '$tool' is missing (scripts/install-deps)" >&2; exit 1; }
done

export INGEST_NAMESPACE="install-test-$$"
# The consoles show real windows on the test's own display, whatever the test run chose for Qt.
unset INGEST_HOME QT_QPA_PLATFORM
operator=ingest-op-$$
outsider=ingest-out-$$
had_user=0 had_group=0 had_run=0
[[ -e /run/ingest ]] && had_run=1
getent passwd ingest >/dev/null && had_user=1
getent group ingest >/dev/null && had_group=1
xvfb_pid="" console_pid="" engine_pid=""

cleanup() {
  set +e
  for pid in $console_pid $engine_pid $xvfb_pid; do kill -9 "$pid" 2>/dev/null; done
  # Every process of the test's users and name space.
  for pid in $(pgrep -x Recorder) $(pgrep -x Ingest); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "INGEST_NAMESPACE=$INGEST_NAMESPACE" && kill -9 "$pid"
  done
  wait 2>/dev/null
  dpkg -P "$package" >/dev/null 2>&1
  for user in "$operator" "$outsider"; do
    getent passwd "$user" >/dev/null && userdel -r "$user" >/dev/null 2>&1
  done
  ((had_user)) || userdel ingest >/dev/null 2>&1
  ((had_group)) || groupdel ingest >/dev/null 2>&1
  rm -rf "$station"
  ((had_run)) || rm -rf /run/ingest
  rm -f /dev/shm/ingest.*."$INGEST_NAMESPACE".*
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
wait_for() {  # SECONDS COMMAND...: until COMMAND succeeds; 1 on time-out
  local limit=$(($1 * 10)) i
  shift
  for ((i = 0; i < limit; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}
as_user() {  # USER: the command prefix that runs as USER with its groups (in AS), the test's
  # environment kept; an operator gets its own home, per-user store and runtime folder
  local user=$1 home
  home=$(getent passwd "$user" | cut -d: -f6)
  AS=(setpriv --reuid="$user" --regid="$(id -g "$user")" --init-groups env -C / -u XDG_RUNTIME_DIR HOME="$home")
  [[ -d $home/run ]] && AS+=(XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$home/run")
  return 0
}
as() {  # USER COMMAND...: runs COMMAND as USER
  as_user "$1"
  shift
  "${AS[@]}" "$@"
}
test_engines() {  # Recorder processes of the test's name space
  local pid
  for pid in $(pgrep -x Recorder || true); do
    if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "INGEST_NAMESPACE=$INGEST_NAMESPACE"; then echo "$pid"; fi
  done
}
mode_of() { stat -c '%a %U:%G' "$1"; }

rm -rf "$work"
mkdir -p "$work"
chmod 0755 "$work"

echo "== the package is made from this build and installs"
deb=$("$src/scripts/package" --no-build --build-dir "$build" --output "$work" | tail -n1)
[[ -f $deb ]] || fail "no package: $deb"
dpkg -i "$deb" >"$work/install.log" 2>&1 || fail "dpkg -i: $(cat "$work/install.log")"
[[ $(mode_of /run/ingest) == "770 ingest:ingest" ]] || fail "the runtime folder is $(mode_of /run/ingest)"
grep -q "sudo adduser NAME ingest" "$work/install.log" || fail "the installation does not say how to add an operator: $(cat "$work/install.log")"

echo "== the system station is the group's, with a starter TConfig.ini"
for dir in "$station" "$station/Channels" "$station/Logs" "$station/Recordings"; do
  [[ $(mode_of "$dir") == "2770 ingest:ingest" ]] || fail "$dir is $(mode_of "$dir"), not 2770 ingest:ingest"
done
config=$station/TConfig.ini
[[ $(mode_of "$config") == "660 ingest:ingest" ]] || fail "TConfig.ini is $(mode_of "$config")"
for line in "Title=Ingest station" "Channels=0" "Rows=2" "Columns=2" "Count=0"; do
  grep -qx "$line" <(sed 's/^\xef\xbb\xbf//; s/\r$//' "$config") || fail "the starter TConfig.ini has no '$line': $(cat "$config")"
done

useradd --create-home --shell /bin/sh "$operator"
useradd --create-home --shell /bin/sh "$outsider"
adduser "$operator" ingest >/dev/null
for user in "$operator" "$outsider"; do
  home=$(getent passwd "$user" | cut -d: -f6)
  install -d -o "$user" -g "$user" -m 0700 "$home/run"
done

# A virtual display for the consoles, open to every test user.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -ac 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
wait_for 20 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=:$(head -n1 "$work/display")
window_named() { xwininfo -root -tree 2>/dev/null | grep -qF "\"$1"; }  # the title, perhaps with the program's name after it
start_console() {  # USER LOG: the installed console as USER, in the background
  as_user "$1"
  "${AS[@]}" DISPLAY="$DISPLAY" /usr/bin/Ingest >"$2" 2>&1 &
  console_pid=$!
}
end_console() {  # as the operators' session ends it; its exit code
  local rc=0
  kill -TERM "$console_pid" 2>/dev/null || true
  wait "$console_pid" || rc=$?
  console_pid=""
  return "$rc"
}

echo "== an operator's console opens the starter station and offers to add channels"
start_console "$operator" "$work/console-empty.log"
wait_for 30 window_named "Config" || fail "no settings dialog: $(cat "$work/console-empty.log")"
window_named "Kelo Tumi Ingest" || fail "no main window"
import -window root "$work/console-empty.png"
[[ $(identify -format '%k' "$work/console-empty.png") -gt 16 ]] || fail "the screenshot is blank"
end_console || fail "the console ended with $?"
grep -qi "TConfig.ini" "$work/console-empty.log" && fail "the console complained: $(cat "$work/console-empty.log")"
log=$station/Logs/Ingest.log
grep -q "no channel yet" "$log" || fail "the console log does not guide: $(cat "$log")"
[[ $(stat -c '%G %a' "$log") == "ingest 660" ]] || fail "the console log is $(stat -c '%G %a' "$log"), not the group's"

echo "== a system station that lost its TConfig.ini gets the starter again from an operator's console"
mv "$config" "$work/package-starter.ini"
start_console "$operator" "$work/console-remade.log"
wait_for 30 window_named "Config" || fail "no settings dialog: $(cat "$work/console-remade.log")"
end_console || fail "the console ended with $?"
cmp -s "$config" "$work/package-starter.ini" || fail "the console's starter differs from the package's"
[[ $(mode_of "$config") == "660 $operator:ingest" ]] || fail "the remade TConfig.ini is $(mode_of "$config")"

echo "== an operator makes channels; an engine run as its unit runs it is attached, not doubled"
as "$operator" /usr/bin/ingest-ctl station init --channels 1 --virtual-cards 1 --card-mode "Test 320x240 25" \
  --force >"$work/init.log" 2>&1 || fail "station init by an operator: $(cat "$work/init.log")"
[[ -f $station/Channels/Rec0.ini ]] || fail "no channel file"
[[ $(mode_of "$station/Channels/Rec0.ini") == "660 $operator:ingest" ]] || fail "Rec0.ini is $(mode_of "$station/Channels/Rec0.ini")"
unit=/lib/systemd/system/ingest-recorder@.service
[[ $(sed -n 's/^User=//p' "$unit") == ingest ]] || fail "the unit does not run as ingest"
environment=()
while read -r assignment; do environment+=("$assignment"); done < <(sed -n 's/^Environment=//p' "$unit")
read -ra exec_start <<<"$(sed -n 's/^ExecStart=//p' "$unit" | sed 's/%i/0/g')"
(cd "$(sed -n 's/^WorkingDirectory=//p' "$unit")" &&
  exec setpriv --reuid=ingest --regid=ingest --init-groups env -i PATH=/usr/bin:/bin "${environment[@]}" \
    INGEST_NAMESPACE="$INGEST_NAMESPACE" "${exec_start[@]}") 2>"$work/engine.err" &
engine_pid=$!
wait_for 30 as ingest /usr/bin/ingest-ctl probe Rec0 || fail "the unit's engine did not start: $(cat "$work/engine.err")"
start_console "$operator" "$work/console.log"
# The panel holds its mailbox Ch0 once it has decided about its engine.
wait_for 40 as "$operator" /usr/bin/ingest-ctl probe Ch0 || fail "the console's panel never came up: $(cat "$work/console.log")"
window_named "Config" && fail "a station with a channel opened the settings dialog"
engines=$(test_engines | paste -sd' ')
[[ $engines == "$engine_pid" ]] ||
  fail "engines of channel 0: '$engines'; only the unit's ($engine_pid) may run (the operator's console must see the mailbox of an engine of the user ingest)"
import -window root "$work/console-attached.png"
# The operator reads the figures of the engine that runs as ingest, as the console's panels do:
# the status area is the station's (named after the station folder's owner, the group's, 0660).
figures=$(as "$operator" /usr/bin/ingest-ctl status 0 2>"$work/status.err") ||
  fail "the operator cannot read the unit's engine's status: $(cat "$work/status.err")"
[[ $figures == state=* ]] || fail "the operator read no figures: '$figures' $(cat "$work/status.err")"
area=/dev/shm/ingest.$(id -u ingest).$INGEST_NAMESPACE.Rec0
[[ $(stat -c '%a %U:%G' "$area" 2>&1) == "660 ingest:ingest" ]] || fail "the status area $area is $(stat -c '%a %U:%G' "$area" 2>&1)"
end_console || fail "the console ended with $?"
kill -0 "$engine_pid" || fail "the unit's engine ended with the console"
as ingest /usr/bin/ingest-ctl end 0 --pid "$engine_pid" --timeout 30 >/dev/null || fail "the engine did not end in order"
wait "$engine_pid" || true
engine_pid=""

echo "== an operator records channel 0 on the installed station, as the README shows"
as "$operator" /usr/bin/Recorder 0 >/dev/null 2>"$work/operator-engine.err" &
wait_for 30 as "$operator" /usr/bin/ingest-ctl probe Rec0 || fail "the operator's engine did not start: $(cat "$work/operator-engine.err")"
as "$operator" /usr/bin/ingest-ctl send Rec0 StartStop:0 || fail "send StartStop"
wait_for 30 bash -c "$(declare -f as as_user); as '$operator' /usr/bin/ingest-ctl status 0 | grep -q 'frames=[1-9]'" ||
  fail "channel 0 does not record: $(as "$operator" /usr/bin/ingest-ctl status 0 2>&1)"
sleep 1
as "$operator" /usr/bin/ingest-ctl end 0 --timeout 30 >/dev/null || fail "the operator's engine did not end in order"
file=$(find "$station/Recordings/Ch0" -name '*.mp4' | head -n1)
[[ -n $file ]] || fail "no recorded file in $station/Recordings/Ch0"
[[ $(ffprobe -v error -show_entries format=duration -of csv=p=0 "$file") =~ ^[0-9] ]] || fail "$file is not playable"
[[ $(stat -c "%G %a" "$file") =~ ^ingest\ 6[46]0$ ]] || fail "$file is $(stat -c "%G %a" "$file"), not the group's alone"

echo "== a user outside the group is refused"
start_console "$outsider" "$work/console-outsider.log"
wait_for 30 grep -q "You may not work in the station $station" "$work/console-outsider.log" ||
  fail "no refusal: $(cat "$work/console-outsider.log")"
grep -q "sudo adduser $outsider ingest" "$work/console-outsider.log" || fail "the refusal does not say what to do"
rc=0
end_console || rc=$?
[[ $rc == 77 ]] || fail "the refused console ended with $rc, not 77"
cp -p "$config" "$work/before-outsider.ini"
rc=0
as "$outsider" /usr/bin/ingest-ctl station init --force >"$work/outsider-init.log" 2>&1 || rc=$?
[[ $rc == 1 ]] || fail "station init by an outsider ended with $rc: $(cat "$work/outsider-init.log")"
cmp -s "$config" "$work/before-outsider.ini" || fail "the outsider changed TConfig.ini"

echo "== installing again and upgrading keep an edited TConfig.ini"
sed -i 's/^Title=.*/Title=Edited by the operators/' "$config"
cp -p "$config" "$work/edited.ini"
dpkg -i "$deb" >"$work/reinstall.log" 2>&1 || fail "second dpkg -i: $(cat "$work/reinstall.log")"
cmp -s "$config" "$work/edited.ini" || fail "installing again changed TConfig.ini"
version=$(dpkg-deb -f "$deb" Version)
rm -rf "$work/upgrade"
dpkg-deb -R "$deb" "$work/upgrade"
sed -i "s/^Version: .*/Version: $version+1/" "$work/upgrade/DEBIAN/control"
dpkg-deb -b "$work/upgrade" "$work/upgrade.deb" >/dev/null
dpkg -i "$work/upgrade.deb" >"$work/upgrade.log" 2>&1 || fail "upgrade: $(cat "$work/upgrade.log")"
[[ $(dpkg-query -W -f='${Version}' "$package") == "$version+1" ]] || fail "the upgrade did not install"
cmp -s "$config" "$work/edited.ini" || fail "the upgrade changed TConfig.ini"
[[ $(mode_of "$station") == "2770 ingest:ingest" ]] || fail "the upgrade changed the station folder"

echo "== purge leaves the station and its recordings"
dpkg -P "$package" >"$work/purge.log" 2>&1 || fail "purge: $(cat "$work/purge.log")"
cmp -s "$config" "$work/edited.ini" || fail "purge removed the station's settings"
echo "install test passed"
