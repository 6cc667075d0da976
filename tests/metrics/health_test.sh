#!/usr/bin/env bash
# health_test.sh BIN-DIR WORK-DIR
# /healthz tells the truth about what lands on disk, against real engines on real destinations:
# a missing and an empty station are faults; a 3 MiB tmpfs destination that fills gives 503 on
# every probe until space is freed, and 200 only after bytes land again; an engine whose files
# cannot be created gives 503; a killed engine, and a channel whose mailbox another process
# holds, give 503. (A destination below /tmp would be moved into the station folder when a name
# repeats: keep WORK-DIR out of /tmp.) Each fault shows as a gauge too. Needs root (mounts a tmpfs).
set -euo pipefail
bin=$1 work=$2
export INGEST_NAMESPACE="health-test-$$"
source "$(dirname "$0")/station.sh"
ctl=$bin/ingest-ctl
metrics_pid= holder_pid= mounted= starts=0

cleanup() {
  local pid
  [[ -n $metrics_pid ]] && kill "$metrics_pid" 2>/dev/null || true
  [[ -n $holder_pid ]] && kill "$holder_pid" 2>/dev/null || true
  for pid in "${engine_pid[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [[ -n $mounted ]] && umount -l "$mounted" 2>/dev/null || true
  rm -f "/dev/shm/ingest.$(id -u).$INGEST_NAMESPACE."*
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  [[ -n ${url:-} ]] && echo "last /healthz: $(curl -s "$url/healthz")" >&2
  exit 1
}
if [[ $(id -u) != 0 ]]; then
  echo "SKIP: needs root to mount a tmpfs"
  exit 77
fi

# start_metrics STATION: serves it; sets url.
start_metrics() {
  [[ -n $metrics_pid ]] && { kill "$metrics_pid"; wait "$metrics_pid" || true; }
  local err=$work/metrics-$((++starts)).err
  INGEST_HOME=$1 "$ctl" metrics --listen 127.0.0.1:0 --stall 3 2>"$err" &
  metrics_pid=$!
  wait_for 10 grep -q "serving http://" "$err" || fail "metrics does not listen: $(cat "$err")"
  url=http://$(sed -n 's|.*serving http://\([^/]*\)/metrics.*|\1|p' "$err")
}
code() { curl -s -m 5 -o /dev/null -w '%{http_code}' "$url/healthz"; }
# Each reads the whole answer first: grep -q ending early would fail the pipe (pipefail).
health_has() { grep -qF "$1" <<<"$(curl -s -m 5 "$url/healthz")"; }
metric_is() { grep -qxF "$1" <<<"$(curl -s -m 5 "$url/metrics")"; }
value() { awk -v m="$1" '$1 == m { print $2 }' <<<"$(curl -s -m 5 "$url/metrics")"; }

rm -rf "$work"
mkdir -p "$work"

echo "== a missing station and an empty one are faults"
start_metrics "$work/no-such-station"
wait_for 10 health_has "station: folder $work/no-such-station/ does not exist" || fail "missing station not reported"
[[ $(code) == 503 ]] || fail "missing station is not 503"
metric_is 'ingest_station_fault{kind="folder_missing"} 1' || fail "no folder_missing gauge"
mkdir -p "$work/empty/Channels"
start_metrics "$work/empty"
wait_for 10 health_has "station: no channel" || fail "empty station not reported"
[[ $(code) == 503 ]] || fail "empty station is not 503"
metric_is 'ingest_station_fault{kind="no_channel"} 1' || fail "no no_channel gauge"

station=$work/station
make_station "$station" 1 2 3
export INGEST_HOME=$station
# Channel 1 records onto a 3 MiB tmpfs.
disk=$work/disk
mkdir -p "$disk"
mount -t tmpfs -o size=3m tmpfs "$disk"
mounted=$disk
sed -i "s|^Root=.*Ch1/|Root=$disk/Ch1/|" "$station/Channels/Rec1.ini"
for n in 1 2 3; do start_engine "$bin" "$n"; done
start_metrics "$station"
wait_for 20 bash -c "[[ \$(curl -s -o /dev/null -w '%{http_code}' '$url/healthz') == 200 ]]" || fail "three idle engines are not healthy"

echo "== a destination that fills: 503 on every probe until space is freed, 200 once bytes land"
# Leave about 256 KiB: a few seconds of recording.
head -c $((3 * 1024 * 1024 - 256 * 1024)) /dev/zero >"$disk/filler" 2>/dev/null || true
"$ctl" send Rec1 StartStop:0
labels='channel="1",encoder="h264-mp4",destination="Recordings"'
written() { value "ingest_destination_written_bytes_total{$labels}"; }
counted() { (($(written) > 0)); }
wait_for 30 counted || fail "no bytes counted on channel 1"
wait_for 60 health_has "channel 1: " || fail "a full destination never made /healthz 503"
for i in $(seq 40); do # about 8 s of probes: every one 503
  c=$(code)
  [[ $c == 503 ]] || fail "probe $i answered $c while the destination is full"
  sleep 0.2
done
metric_is "ingest_channel_fault{channel=\"1\",kind=\"no_bytes\"} 1" || metric_is "ingest_destination_refusing{$labels} 1" ||
  fail "the full disk shows in no gauge"
before=$(written)
rm -f "$disk/filler"
wait_for 90 bash -c "[[ \$(curl -s -o /dev/null -w '%{http_code}' '$url/healthz') == 200 ]]" || fail "/healthz stays 503 after space was freed"
after=$(written)
((after > before)) || fail "200 before bytes landed again ($before -> $after)"
"$ctl" send Rec1 StartStop
wait_for 20 bash -c "'$ctl' status 1 | grep -q state=stopped" || fail "channel 1 does not stop"

echo "== an engine whose next file cannot be created: 503 while it keeps trying"
"$ctl" send Rec2 StartStop:0
wait_for 30 bash -c "'$ctl' status 2 | grep -q state=recording" || fail "channel 2 does not record"
wait_for 30 bash -c "ls -d '$station'/Recordings/Ch2/*/" || fail "channel 2 made no folder"
# The destination's folder becomes a file: the next file of the cut cannot be created.
rm -rf "$station/Recordings/Ch2"
echo "not a folder" >"$station/Recordings/Ch2"
"$ctl" send Rec2 Cut
wait_for 30 health_has "channel 2: destination Recordings ($station/Recordings/Ch2/) refuses files" || fail "refusing destination not reported"
metric_is 'ingest_channel_fault{channel="2",kind="destination_refusing"} 1' || fail "no destination_refusing gauge"
wait_for 20 health_has "channel 2: no bytes written for" || fail "no-bytes fault not reported"
for i in $(seq 10); do
  [[ $(code) == 503 ]] || fail "probe $i of a channel that cannot write is not 503"
  sleep 0.3
done

echo "== a killed engine, and a channel whose mailbox another process holds: 503"
kill -9 "${engine_pid[3]}"
wait "${engine_pid[3]}" 2>/dev/null || true
wait_for 10 bash -c "curl -s '$url/healthz' | grep -qx 'channel 3: engine down'" || fail "killed engine not reported"
metric_is 'ingest_channel_fault{channel="3",kind="engine_down"} 1' || fail "no engine_down gauge"
metric_is 'ingest_engine_up{channel="3"} 0' || fail "engine_up of a killed engine"
"$ctl" listen Rec3 >/dev/null 2>&1 &
holder_pid=$!
wait_for 10 health_has "channel 3: engine down: its mailbox is held by ingest-ctl ($holder_pid)" || fail "a foreign holder passes for the engine"
[[ $(code) == 503 ]] || fail "foreign holder is not 503"
echo "health test passed"
