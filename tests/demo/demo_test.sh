#!/usr/bin/env bash
# demo_test.sh DEMO-SCRIPT BIN-DIR WORK-DIR
# Runs the demo station as an operator would (without install and build) and checks what it
# leaves: playable 10-second files on every channel, the recorded-file lists, no process behind.
set -euo pipefail
demo=$1 bin=$2 work=$3
space="demo-test-$$"
# The engines' status areas outlive them (a console reads them); the test's own namespace goes.
trap 'rm -f /dev/shm/ingest.$(id -u).$space.*' EXIT
rm -rf "$work"
mkdir -p "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Processes (engines, listeners) still running in the test's namespace.
leftovers() {
  local e
  for e in /proc/[0-9]*/environ; do
    grep -qx "INGEST_NAMESPACE=$space" <<<"$(tr '\0' '\n' 2>/dev/null <"$e")" || continue
    e=${e#/proc/}
    e=${e%/environ}
    grep -q ') Z' "/proc/$e/stat" 2>/dev/null || echo "$e $(tr '\0' ' ' 2>/dev/null <"/proc/$e/cmdline")"
  done
}

# Fails unless FILE decodes from start to end without an error, has picture and sound, and carries
# the time of day of its first frame as timecode (an MP4 keeps it in a timecode track of its own).
playable() {
  local err streams
  err=$(ffmpeg -nostdin -v error -xerror -i "$1" -f null - 2>&1) || fail "$1 does not decode: $err"
  [[ -z $err ]] || fail "$1 decodes with errors: $err"
  streams=$(ffprobe -v error -show_entries stream=codec_type,codec_name -of csv=p=0 "$1" | grep -v ',data$' | sort | tr '\n' ' ')
  [[ $streams == "aac,audio h264,video " ]] || fail "$1 has streams '$streams', expected h264 video and aac audio"
  [[ $(ffprobe -v error -show_entries stream_tags=timecode -of csv=p=0 "$1") =~ [0-9]{2}:[0-9]{2}:[0-9]{2}[:\;][0-9]{2} ]] ||
    fail "$1 carries no timecode"
}

duration() { ffprobe -v error -show_entries format=duration -of csv=p=0 "$1"; }

echo "== a folder that is not a demo station is refused and left alone"
mkdir "$work/other"
echo "keep me" >"$work/other/notes.txt"
if out=$("$demo" --no-build --bin "$bin" --namespace "$space" --dir "$work/other" 2>&1); then
  fail "the demo ran in a folder that is not a demo station"
fi
grep -q "not a demo station" <<<"$out" || fail "no clear refusal: $out"
[[ $(ls -A "$work/other") == notes.txt && $(cat "$work/other/notes.txt") == "keep me" ]] || fail "the folder was changed"

echo "== an engine that does not start fails the demo with its output, and nothing is left running"
mkdir "$work/broken-bin"
ln -s "$bin/ingest-ctl" "$work/broken-bin/ingest-ctl"
printf '#!/bin/sh\necho "cannot open the capture card" >&2\nexit 3\n' >"$work/broken-bin/Recorder"
chmod +x "$work/broken-bin/Recorder"
if out=$("$demo" --no-build --no-console --bin "$work/broken-bin" --namespace "$space" --seconds 5 --dir "$work/broken" 2>&1); then
  fail "the demo succeeded without engines"
fi
grep -q "engine 0 ended unexpectedly" <<<"$out" && grep -q "cannot open the capture card" <<<"$out" ||
  fail "no clear report of the engine that did not start: $out"
[[ -z $(leftovers) ]] || fail "processes left running: $(leftovers)"

echo "== a 12-second demo opens the console (on a virtual display without one), records playable files on every channel"
station="$work/station"
"$demo" --no-build --bin "$bin" --namespace "$space" --seconds 12 --dir "$station" | tee "$work/run1.out" ||
  fail "the demo failed (exit $?)"
[[ -z $(leftovers) ]] || fail "processes left running: $(leftovers)"
shot="$station/Recordings/console.png"
[[ $(ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 "$shot" 2>&1) == png,1280,800 ]] ||
  [[ -n ${DISPLAY:-} ]] || fail "no 1280x800 screenshot of the console at $shot"
grep -q "Recordings.Ch0.*mp4" "$station/Logs/Ingest.log" || fail "the console's log lists no recorded file"
# Channel 0 records a master and a browse proxy, cut at the same frames: as many files of each.
mapfile -t proxies < <(find "$station/Recordings/Ch0/proxy" -name '*.mp4' | sort)
masters=$(find "$station/Recordings/Ch0" -name '*.mp4' -not -path '*/proxy/*' | wc -l)
((${#proxies[@]} >= 2 && ${#proxies[@]} == masters)) || fail "channel 0: ${#proxies[@]} proxy files beside $masters master files"
[[ $(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 "${proxies[0]}") == 360,288 ]] ||
  fail "channel 0: the proxy is not 360x288"
for n in 0 1 2; do
  mapfile -t files < <(find "$station/Recordings/Ch$n" -name '*.mp4' | sort)
  ((${#files[@]} >= 2)) || fail "channel $n: ${#files[@]} files, expected a 10-second file and the rest"
  for f in "${files[@]}"; do
    playable "$f"
  done
  d=$(duration "${files[0]}")
  awk -v d="$d" 'BEGIN { exit !(d > 9.9 && d < 10.1) }' || fail "channel $n: the first file lasts $d s, not 10 s"
  # The engine's recorded-file list names every file with its size.
  listed=$(cat "$station"/Logs/Rec"$n"-*.log | cut -d= -f1 | tr '\\' '/' | sort)
  [[ $listed == "$(printf '%s\n' "${files[@]}")" ]] || fail "channel $n: recorded-file list '$listed' does not match the files"
  grep -q "Recordings/Ch$n/.*s  h264 .* aac " "$work/run1.out" || fail "channel $n: no ffprobe summary in the output"
done

echo "== an interrupted demo ends its engines, keeps playable files, replaces the earlier run's"
"$demo" --no-build --bin "$bin" --namespace "$space" --seconds 60 --dir "$station" >"$work/run2.out" 2>&1 &
pid=$!
for ((i = 0; i < 600; i++)); do
  grep -q "^recording [0-9]* / 60 s" "$work/run2.out" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
grep -q "^recording" "$work/run2.out" || { cat "$work/run2.out"; fail "the second demo did not start recording"; }
sleep 3
kill -TERM "$pid"
rc=0
wait "$pid" || rc=$?
cat "$work/run2.out"
((rc == 130)) || fail "an interrupted demo exits $rc, expected 130"
[[ -z $(leftovers) ]] || fail "processes left running after the interruption: $(leftovers)"
for n in 0 1 2; do
  mapfile -t files < <(find "$station/Recordings/Ch$n" -name '*.mp4' | sort)
  expected=1
  ((n == 0)) && expected=2  # the master and its proxy
  ((${#files[@]} == expected)) || fail "channel $n: ${#files[@]} files after a short interrupted run (the earlier run's must be gone)"
  playable "${files[0]}"
done
echo "PASS"
