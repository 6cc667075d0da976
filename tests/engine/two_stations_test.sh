#!/usr/bin/env bash
# two_stations_test.sh BIN-DIR WORK-DIR
# Two stations on one computer with the same channel numbers (1 and 2), each in its own folder
# and name space, under one runtime folder, each with its own RemotePort and UDPMonitoring ports:
# both record their own virtual cards at once and nothing crosses: mailboxes, commands, status
# areas, virtual-card switches, picture service ports, status datagrams, recorded files and
# lists. A third station given the first one's RemotePort is told why it has no picture service.
set -euo pipefail
bin=$1 work=$2
src=$(cd "$(dirname "$0")/../.." && pwd)
source "$src/tests/metrics/station.sh"
ctl=$bin/ingest-ctl
declare -A ns=([A]="two-stations-a-$$" [B]="two-stations-b-$$" [C]="two-stations-c-$$")
declare -A pids=()
listener=

cleanup() {
  local pid s
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  [[ -n $listener ]] && kill "$listener" 2>/dev/null || true
  wait 2>/dev/null || true
  for s in A B C; do rm -f "/dev/shm/ingest.$(id -u).${ns[$s]}."*; done
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# as STATION COMMAND...: runs COMMAND in that station's environment (env: a process of its own,
# so a command started in the background is the process that $! names).
as() {
  local s=$1
  shift
  env INGEST_HOME="$work/$s" INGEST_NAMESPACE="${ns[$s]}" INGEST_RUNTIME_DIR="$work/run" INGEST_MULTICAST_INTERFACE=lo "$@"
}
start() {  # STATION CHANNEL
  env INGEST_HOME="$work/$1" INGEST_NAMESPACE="${ns[$1]}" INGEST_RUNTIME_DIR="$work/run" INGEST_MULTICAST_INTERFACE=lo \
    "$bin/Recorder" "$2" 2>>"$work/$1$2.err" &
  pids[$1$2]=$!
  wait_for 30 as "$1" "$ctl" probe "Rec$2" || fail "engine $2 of station $1 did not start: $(cat "$work/$1$2.err")"
}
field() {  # STATION CHANNEL KEY: a value of the channel's status record
  as "$1" "$ctl" status "$2" | tr ' ' '\n' | sed -n "s/^$3=//p"
}
state_is() { [[ $(field "$1" 1 state) == "$2" ]]; }  # STATION STATE: of its channel 1
above() { (($(field "$1" 1 "$2") > $3)); }              # STATION KEY N: channel 1's KEY exceeds N
port_of() { sed -n 's/^RemotePort=//p' "$work/$1/Channels/Rec1.ini"; }
listening_pid() {  # PORT: the process that listens on it
  ss -Htlnp "sport = :$1" | sed -n 's/.*pid=\([0-9]*\).*/\1/p' | head -n1
}

rm -rf "$work"
mkdir -p "$work/run"
make_station "$work/A" 1 2
make_station "$work/B" 1 2
while [[ $(port_of B) == "$(port_of A)" ]]; do make_station "$work/B" 1 2; done
udp=$(($(port_of A) + 5000))
sed -i "s/^\[Settings\]$/[Settings]\nUDPMonitoring=239.255.77.2:$udp/" "$work/A/TConfig.ini"
sed -i "s/^\[Settings\]$/[Settings]\nUDPMonitoring=239.255.77.2:$((udp + 10))/" "$work/B/TConfig.ini"
for s in A B; do for n in 1 2; do start "$s" "$n"; done; done

echo "== each engine holds its mailbox in its own station's runtime folder and its own picture port"
for s in A B; do
  for n in 1 2; do
    [[ -e $work/run/${ns[$s]}/rec$n.lock ]] || fail "no mailbox of Rec$n in $work/run/${ns[$s]}: $(ls "$work/run/${ns[$s]}")"
    port=$(($(port_of "$s") + n))
    [[ $(listening_pid "$port") == "${pids[$s$n]}" ]] || fail "port $port is not held by engine $n of station $s"
  done
done

echo "== a command reaches only its own station; status areas stay apart"
as A "$ctl" send Rec1 StartStop:0
wait_for 30 state_is A recording || fail "channel 1 of station A does not record"
wait_for 30 above A frames 50 || fail "channel 1 of station A records no frames"
[[ $(field B 1 state) == stopped ]] || fail "channel 1 of station B follows station A: $(as B "$ctl" status 1)"
for s in A B; do [[ $(field "$s" 2 state) == stopped ]] || fail "channel 2 of station $s records"; done

echo "== status datagrams go to each station's own port"
python3 - "$udp" "$((udp + 10))" >"$work/datagrams" <<'PY' &
import json, socket, struct, sys, time
socks = []
for port in map(int, sys.argv[1:]):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("", port + 1))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, struct.pack("4s4s", socket.inet_aton("239.255.77.2"), socket.inet_aton("127.0.0.1")))
    s.settimeout(0.2)
    socks.append(s)
states = [set(), set()]
end = time.time() + 20
while time.time() < end and not all(len(st) > 0 for st in states):
    for i, s in enumerate(socks):
        try:
            states[i].add(json.loads(s.recv(4096))["CaptureState"])
        except socket.timeout:
            pass
print(" ".join(",".join(map(str, sorted(st))) or "-" for st in states))
PY
listener=$!
wait "$listener" || fail "the datagram listener failed"
listener=
read -r stateA stateB <"$work/datagrams"
[[ $stateA == 2 && $stateB == 0 ]] || fail "channel 1's datagrams: station A says $stateA (not 2), station B $stateB (not 0)"

echo "== a virtual card's switches belong to its station"
as B "$ctl" send Rec1 StartStop:0
wait_for 30 state_is B recording || fail "channel 1 of station B does not record"
wait_for 30 above B frames 50 || fail "channel 1 of station B records no frames"
as B "$ctl" vcard 1 drop on >/dev/null
still() {  # STATION: its channel 1 took no frame in the last half second
  local before
  before=$(field "$1" 1 total)
  sleep 0.5
  [[ $(field "$1" 1 total) == "$before" ]]
}
wait_for 20 still B || fail "station B's card goes on delivering with its drop switch on"
framesA=$(field A 1 total) framesB=$(field B 1 total)
wait_for 20 above A total $((framesA + 25)) || fail "station B's drop switch stopped station A's card"
(($(field B 1 total) <= framesB + 2)) || fail "station B's card goes on delivering with its drop switch on"
as B "$ctl" vcard 1 drop off >/dev/null

echo "== each station's files and lists hold only its own recordings"
for s in A B; do
  as "$s" "$ctl" send Rec1 StartStop
  wait_for 30 state_is "$s" stopped || fail "channel 1 of station $s does not stop"
done
for s in A B; do
  other=$([[ $s == A ]] && echo B || echo A)
  files=$(find "$work/$s/Recordings" -name '*.mp4')
  [[ -n $files ]] || fail "station $s recorded nothing"
  [[ -z $(find "$work/$s/Recordings" -path '*/Ch2/*' -name '*.mp4') ]] || fail "channel 2 of station $s recorded"
  wait_for 30 bash -c "grep -qs '=[1-9]' '$work/$s'/Logs/Rec1-*.log" || fail "station $s lists no finished file"
  ! grep -q "$work/$other/" "$work/$s"/Logs/Rec*-*.log || fail "station $s lists files of station $other"
  for f in $files; do
    [[ $(ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets -of csv=p=0 "$f") -gt 25 ]] ||
      fail "$f holds no recording"
  done
done

echo "== a station given another's RemotePort says why it has no picture service"
make_station "$work/C" 1
sed -i "s/^RemotePort=.*/RemotePort=$(port_of A)/" "$work/C/Channels/Rec1.ini"
env INGEST_HOME="$work/C" INGEST_NAMESPACE="${ns[C]}" INGEST_RUNTIME_DIR="$work/run" INGEST_SUPERVISED=1 "$bin/Recorder" 1 2>"$work/C1.err" &
pids[C1]=$!
wait_for 30 grep -q "Each station on a computer needs its own RemotePort" "$work/C1.err" ||
  fail "no reason for the taken port: $(cat "$work/C1.err")"
grep -q "Can not open Port $(($(port_of A) + 1))" "$work/C1.err" || fail "no port notice: $(cat "$work/C1.err")"
[[ $(listening_pid "$(($(port_of A) + 1))") == "${pids[A1]}" ]] || fail "station A lost its picture port"
as C "$ctl" probe Rec1 >/dev/null || fail "the engine of station C does not run on without its picture service"
echo "two stations test passed"
