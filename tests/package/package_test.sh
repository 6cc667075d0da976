#!/usr/bin/env bash
# package_test.sh SOURCE-DIR BUILD-DIR WORK-DIR
# The Debian package end to end: scripts/package makes it from this build, lintian finds no error
# or warning and hardening-check finds every program hardened; it is unpacked into a scratch root
# (dpkg-deb -x); its units pass systemd-analyze verify; ingest-ctl from it loads no media library;
# the demo station records with the installed programs; an engine run the way
# ingest-recorder@.service runs it restarts by exit code, leaving no successor of its own, and
# "systemctl stop" (ExecStop) ends a recording with a playable file.
set -euo pipefail
src=$1 build=$2 work=$3
export INGEST_NAMESPACE="package-test-$$"
source "$src/tests/metrics/station.sh"

cleanup() {
  local pid
  for pid in "${engine_pid[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -f "/dev/shm/ingest.$(id -u).$INGEST_NAMESPACE."*
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work"

echo "== the package is made from this build; lintian finds no error or warning, hardening-check no unhardened program"
deb=$("$src/scripts/package" --no-build --lintian --build-dir "$build" --output "$work" 2>"$work/lint.log" | tail -n1) ||
  fail "the package does not pass its checks: $(cat "$work/lint.log")"
[[ -f $deb ]] || fail "no package: $deb"
if grep -qx 'CMAKE_BUILD_TYPE:STRING=\(Release\|RelWithDebInfo\|MinSizeRel\)' "$build/CMakeCache.txt" &&
  ! grep -qx 'INGEST_HARDENING:BOOL=OFF' "$build/CMakeCache.txt"; then
  grep -q "hardening-check skipped" "$work/lint.log" && fail "an optimised build without the hardening flags: $(cat "$work/lint.log")"
fi

root=$work/root
dpkg-deb -x "$deb" "$root"
bin=$root/usr/bin
for program in Recorder ingest-ctl; do
  [[ -x $bin/$program ]] || fail "$program is not in /usr/bin"
  [[ -f $root/usr/share/man/man1/$program.1.gz ]] || fail "no manual page for $program"
  grep -q '^\.SH NAME' <<<"$(zcat "$root/usr/share/man/man1/$program.1.gz")" || fail "manual page of $program has no NAME"
done
if [[ -x $build/bin/Ingest ]]; then
  [[ -x $bin/Ingest ]] || fail "the build has Ingest but the package does not"
  desktop-file-validate "$root/usr/share/applications/ingest.desktop" || fail "desktop entry"
  [[ -f $root/usr/share/icons/hicolor/scalable/apps/ingest.svg ]] || fail "no icon"
fi

echo "== ingest-ctl needs no media library; its media commands still work from the package"
needed=$(readelf -d "$bin/ingest-ctl" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
if grep -E '^lib(av|sw)' <<<"$needed"; then
  fail "ingest-ctl needs media libraries; only commands without them belong in its light list (tools/ingest-ctl/CMakeLists.txt)"
fi
[[ $("$bin/ingest-ctl" media-version) == *"libraries match"* ]] || fail "media-version from the package"
[[ $("$bin/ingest-ctl" --help) == *media-info* ]] || fail "--help does not list the media commands"

echo "== systemd-analyze verify accepts the units"
# verify resolves the units' dependencies in the root: give it the system's own units there.
mkdir -p "$root/usr/lib/systemd"
cp -r /lib/systemd/system "$root/usr/lib/systemd/"
units=$root/lib/systemd/system
out=$(systemd-analyze verify --root="$root" --man=no "$units/ingest-station.target" "$units/ingest-station.service" \
  "$units/ingest-metrics.service" "$units/ingest-recorder@7.service" 2>&1) || fail "systemd-analyze verify: $out"
[[ -z $out ]] || fail "systemd-analyze verify warns: $out"

echo "== the station starter starts one unit per Channels/RecN.ini"
mkdir -p "$work/starter/Channels" "$work/fakebin"
touch "$work/starter/Channels/"{Rec1.ini,Rec12.ini,Rec.ini,RecX.ini,Rec2.ini.bak,notes.txt}
printf '#!/bin/sh\necho "$*" >>"%s"\n' "$work/systemctl.log" >"$work/fakebin/systemctl"
chmod +x "$work/fakebin/systemctl"
PATH=$work/fakebin:$PATH "$root/usr/lib/ingest/ingest-station-start" "$work/starter" >/dev/null
started=$(sort "$work/systemctl.log" | paste -sd'|')
[[ $started == "start --no-block ingest-recorder@1.service|start --no-block ingest-recorder@12.service" ]] ||
  fail "the starter started: $started"

echo "== the demo station records with the installed programs"
"$src/scripts/demo" --no-build --bin "$bin" --seconds 4 --card-mode "Test 320x240 25" \
  --namespace "$INGEST_NAMESPACE" --dir "$work/demo" >"$work/demo.log" 2>&1 || fail "demo: $(tail -n 30 "$work/demo.log")"

echo "== an engine run as the unit runs it restarts by exit code and starts no successor"
unit=$units/ingest-recorder@.service
# The unit's own settings: the engine command, its environment, the exit codes it restarts on.
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
[[ $exec_start == "/usr/bin/Recorder %i" ]] || fail "unexpected ExecStart '$exec_start'"
grep -qx 'Environment=INGEST_SUPERVISED=1' "$unit" || fail "the unit does not set INGEST_SUPERVISED"
grep -qE '^SuccessExitStatus=.*\b75\b' "$unit" && grep -qx 'Restart=on-failure' "$unit" &&
  grep -qE '^RestartForceExitStatus=.*\b75\b' "$unit" || fail "the unit does not restart on exit code 75 and on failures"
station=$work/station
make_station "$station" 1
export INGEST_HOME=$station
run_as_unit() {  # CHANNEL: the engine as the unit starts it, standard error to engine-N.err
  INGEST_SUPERVISED=1 "$bin/Recorder" "$1" 2>>"$work/engine-$1.err" &
  engine_pid[$1]=$!
  wait_for 30 "$bin/ingest-ctl" probe "Rec$1" || fail "engine $1 did not start: $(cat "$work/engine-$1.err")"
}
recorders() {  # Recorder processes of this test's station
  local p
  for p in $(pgrep -x Recorder || true); do
    grep -qx "INGEST_HOME=$station" <<<"$(tr '\0' '\n' 2>/dev/null <"/proc/$p/environ")" && echo "$p"
  done
}
# case: command  what the channel file holds afterwards
for command in Restart ChangProf:Other; do
  run_as_unit 1
  "$bin/ingest-ctl" send Rec1 "$command"
  rc=0
  wait "${engine_pid[1]}" || rc=$?
  [[ $rc == 75 ]] || fail "$command: the supervised engine ended with $rc, not 75"
  sleep 1  # a successor started outside the supervisor would show up by now
  [[ -z $(recorders) ]] || fail "$command: an engine runs outside the supervisor: $(recorders)"
  "$bin/ingest-ctl" probe Rec1 >/dev/null && fail "$command: mailbox Rec1 is still held"
  grep -q "^<6>Restart:Rec1" "$work/engine-1.err" || fail "$command: the restart report is not on standard error"
done
grep -qx "ActiveProfile=Other" "$station/Channels/Rec1.ini" || fail "ChangProf did not write the new profile"
sed -i 's/^ActiveProfile=Other/ActiveProfile=Test/' "$station/Channels/Rec1.ini"

echo "== the unit's ExecStop ends a recording in order"
run_as_unit 1
"$bin/ingest-ctl" send Rec1 StartStop:0
wait_for 30 bash -c "'$bin/ingest-ctl' status 1 | grep -q 'frames=[1-9]'" || fail "channel 1 does not record"
sleep 1
exec_stop() {  # MAINPID: the unit's ExecStop as systemd runs it ("${MAINPID}" is one argument)
  local words w
  read -ra words <<<"$(sed -n 's/^ExecStop=//p' "$unit")"
  for w in "${!words[@]}"; do
    case ${words[$w]} in
      '${MAINPID}') words[$w]=$1 ;;
      *%i*) words[$w]=${words[$w]//%i/1} ;;
      /usr/bin/*) words[$w]=$bin/${words[$w]#/usr/bin/} ;;
    esac
  done
  "${words[@]}"
}
# systemd runs ExecStop also after the engine ended by itself, with MAINPID empty: then another
# engine of the channel (here the running one, as if a console had started it) is left alone.
exec_stop "" || fail "ExecStop without MAINPID failed"
kill -0 "${engine_pid[1]}" || fail "ExecStop without MAINPID ended an engine that is not the unit's"
exec_stop "${engine_pid[1]}" || fail "ExecStop failed"
kill -0 "${engine_pid[1]}" 2>/dev/null && fail "the engine runs after ExecStop"
rc=0
wait "${engine_pid[1]}" || rc=$?
file=$(find "$station/Recordings/Ch1" -name '*.mp4' | head -n1)
[[ -n $file ]] || fail "no recorded file"
[[ $(ffprobe -v error -show_entries format=duration -of csv=p=0 "$file") =~ ^[0-9] ]] || fail "$file is not playable"
grep -q "^<6>Log:" "$work/engine-1.err" || fail "no file report in the engine's standard error"
echo "package test passed"
