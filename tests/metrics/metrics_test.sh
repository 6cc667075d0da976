#!/usr/bin/env bash
# metrics_test.sh BIN-DIR WORK-DIR
# ingest-ctl metrics over a station of two virtual-card channels, one recording: the output passes
# promtool, the frame and byte counters move between scrapes, /healthz turns 503 when an engine
# is killed or a recording lands nothing. (Abuse of the server: http_abuse_test.py.)
set -euo pipefail
bin=$1 work=$2
export INGEST_NAMESPACE="metrics-test-$$" INGEST_HOME=$work/station INGEST_RUNTIME_DIR=$work/run
source "$(dirname "$0")/station.sh"
ctl=$bin/ingest-ctl
metrics_pid=

cleanup() {
  local pid
  [[ -n $metrics_pid ]] && kill "$metrics_pid" 2>/dev/null || true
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
make_station "$INGEST_HOME" 1 2
# Channel 2 names its destination the Windows way: the label keeps the text, escaped.
printf '[Drives]\nr=%s/Recordings\n' "$INGEST_HOME" >>"$INGEST_HOME/TConfig.ini"
sed -i 's|^Root=.*|Root=r:\\Ch2\\|' "$INGEST_HOME/Channels/Rec2.ini"
start_engine "$bin" 1
start_engine "$bin" 2
"$ctl" send Rec1 StartStop:0
wait_for 30 bash -c "'$ctl' status 1 | grep -q state=recording" || fail "channel 1 does not record"
# A file is listed once its first frame reached it.
wait_for 30 bash -c "grep -qs = '$INGEST_HOME'/Logs/Rec1-*.log" || fail "channel 1 lists no file"

"$ctl" metrics --listen 127.0.0.1:0 --stall 4 2>"$work/metrics.err" &
metrics_pid=$!
wait_for 10 grep -q "serving http://" "$work/metrics.err" || fail "metrics does not listen: $(cat "$work/metrics.err")"
address=$(sed -n 's|.*serving http://\([^/]*\)/metrics.*|\1|p' "$work/metrics.err")
host=${address%:*} port=${address##*:}
[[ $host == 127.0.0.1 ]] || fail "listens on $host, not on the loopback address by default"
url=http://$address

value() { awk -v m="$1" '$1 == m { print $2 }' <<<"$2"; }

echo "== the exposition passes promtool and shows both channels"
first=$(curl -sf "$url/metrics") || fail "no /metrics"
promtool check metrics <<<"$first" || fail "promtool refuses the metrics: $first"
for expect in 'ingest_engine_up{channel="1"} 1' 'ingest_engine_up{channel="2"} 1' \
  'ingest_capture_state{channel="1"} 2' 'ingest_capture_state{channel="2"} 0' \
  'ingest_audio_level{channel="1",audio_channel="1"}' 'ingest_destination_free_bytes{channel="1",root=' \
  'ingest_recorded_files{channel="1",list="Rec1-h264-mp4-Recordings"} 1' 'ingest_cpu_percent{channel="2"}' \
  'ingest_destination_free_bytes{channel="2",root="r:\\Ch2\\"}' 'ingest_engine_cpu_seconds_total{channel="1"}' \
  'ingest_engine_resident_memory_bytes{channel="2"}' 'ingest_file_dropped_frames{channel="1"} 0' \
  'ingest_destination_written_bytes_total{channel="1",encoder="h264-mp4",destination="Recordings"}' \
  'ingest_encoder_written_bytes_total{channel="1",encoder="h264-mp4"}' 'ingest_encoder_file_frames{channel="1",encoder="h264-mp4"}' \
  'ingest_encoder_dropped_frames_total{channel="1",encoder="h264-mp4"} 0' \
  'ingest_channel_fault{channel="1",kind="no_bytes"} 0' 'ingest_healthy 1' 'ingest_station_fault{kind="no_channel"} 0'; do
  grep -qF "$expect" <<<"$first" || fail "no '$expect' in: $first"
done
echo "== every expression of the shipped dashboard and alert rules names a metric of this scrape"
printf '%s\n' "$first" >"$work/scrape.txt"
src=$(cd "$(dirname "$0")/../.." && pwd)
python3 "$src/tests/monitoring/check_names.py" "$work/scrape.txt" "$src/packaging/monitoring/ingest-dashboard.json" \
  "$src/packaging/monitoring/ingest-alerts.yml" || fail "the dashboard or the rules name metrics that are not exported"
frames1=$(value 'ingest_recorded_frames_total{channel="1"}' "$first")
file1=$(value 'ingest_file_frames{channel="1"}' "$first")

echo "== the engines publish their figures in the station's runtime folder, not in Logs/"
[[ -f $INGEST_RUNTIME_DIR/$INGEST_NAMESPACE/Rec1.figures && -f $INGEST_RUNTIME_DIR/$INGEST_NAMESPACE/Rec2.figures ]] ||
  fail "no figures in $INGEST_RUNTIME_DIR/$INGEST_NAMESPACE: $(ls "$INGEST_RUNTIME_DIR/$INGEST_NAMESPACE")"
[[ -z $(find "$INGEST_HOME" -name '*.figures*') ]] || fail "figures in the station folder: $(find "$INGEST_HOME" -name '*.figures*')"

echo "== the frame counters move between two scrapes"
moved() {
  local m
  m=$(curl -sf "$url/metrics")
  (($(value 'ingest_recorded_frames_total{channel="1"}' "$m") > frames1 &&
    $(value 'ingest_file_frames{channel="1"}' "$m") > file1))
}
wait_for 20 moved || fail "frame counters stand still at $frames1"
[[ $(curl -s -o /dev/null -w '%{http_code}' "$url/healthz") == 200 ]] || fail "/healthz is not 200 on a healthy station"

echo "== a request in pieces is answered once it is whole"
exec 3<>"/dev/tcp/$host/$port"
printf 'GET /metr' >&3
sleep 0.3
printf 'ics HTTP/1.1\r\nHost: x\r\n' >&3
sleep 0.3
printf '\r\n' >&3
answer=$(timeout 5 cat <&3 || true)
exec 3<&-
[[ $answer == "HTTP/1.1 200 OK"* && $answer == *'ingest_engine_up{channel="1"} 1'* ]] ||
  fail "a request in pieces answered: ${answer:0:200}"
exec 4<>"/dev/tcp/$host/$port"  # a client that says nothing holds nobody up
[[ $(curl -s -o /dev/null -w '%{http_code}' "$url/healthz") == 200 ]] || fail "the server did not go on"
exec 4<&-
kill -0 "$metrics_pid" || fail "the server ended"

echo "== a recording whose frames stop lands no bytes: /healthz 503"
"$ctl" vcard 1 drop on
wait_for 20 bash -c "curl -s '$url/healthz' | grep -q 'channel 1: no bytes written for'" ||
  fail "no stall fault: $(curl -s "$url/healthz")"
"$ctl" vcard 1 drop off
wait_for 20 bash -c "[[ \$(curl -s -o /dev/null -w '%{http_code}' '$url/healthz') == 200 ]]" || fail "/healthz stays 503 after the frames came back"

echo "== a killed engine makes /healthz 503 and its engine_up 0"
kill -9 "${engine_pid[2]}"
wait_for 10 bash -c "[[ \$(curl -s -o /dev/null -w '%{http_code}' '$url/healthz') == 503 ]]" || fail "/healthz stays 200"
grep -qx "channel 2: engine down" <<<"$(curl -s "$url/healthz")" || fail "fault text: $(curl -s "$url/healthz")"
grep -qF 'ingest_engine_up{channel="2"} 0' <<<"$(curl -sf "$url/metrics")" || fail "engine 2 still up in /metrics"

kill -TERM "$metrics_pid"
wait "$metrics_pid" || fail "metrics did not end with 0 on SIGTERM"
metrics_pid=
"$ctl" end 1 --timeout 20 || fail "engine 1 did not end in order"
echo "metrics test passed"
