# shellcheck shell=bash
# Shared by the metrics and package tests: a small station of virtual-card channels.
# Source it, then: make_station DIR CHANNEL...   (each channel records h264/mp4 from its own card)
#                  start_engine BIN N            (engine of channel N in the background; pid in engine_pid[N])
#                  wait_for SECONDS COMMAND...   (until COMMAND succeeds; 1 on time-out)

declare -A engine_pid=()

wait_for() {
  local limit=$(($1 * 10)) i
  shift
  for ((i = 0; i < limit; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

# A TCP port base with the preview ports base+1.. free, below the ports the kernel hands to
# connecting sockets (any test's client could hold base+1 there), as is base+5000, which tests
# give to status datagrams.
free_port_base() {
  local low base used
  low=$(cut -f1 /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null) || low=32768
  base=$((10000 + RANDOM % (low - 15100)))
  used=$(ss -Htuan 2>/dev/null | awk '{ n = split($5, a, ":"); print a[n] }')
  while grep -qxE "$base|$((base + 1))|$((base + 2))|$((base + 3))" <<<"$used"; do base=$((base + 10)); done
  echo "$base"
}

make_station() {
  local dir=$1 n port
  shift
  port=$(free_port_base)
  mkdir -p "$dir/Channels" "$dir/Logs"
  cat >"$dir/TConfig.ini" <<INI
[Settings]
BufferSize=50
[VirtualCards]
Count=$#
Modes=Test 320x240 25
INI
  for n in "$@"; do
    cat >"$dir/Channels/Rec$n.ini" <<INI
[Settings]
ActiveProfile=Test
RemotePort=$port
[Test]
Title=Card $n
InputType=2
DeckCard=$((n - 1))
DeckFormat=0
DeckPixelFormat=0
DeckAudio=0
Duration=10
OnTime=0
Encoders=1
[TestEncoder0]
Title=h264-mp4
Format=1
FormatParams1=yuv420p;;;ultrafast;500k;4:3;
Ext=mp4
Destinations=1
[TestEncoder0Path0]
Title=Recordings
Root=$dir/Recordings/Ch$n/
DTFMT=yyyy\\mm\\dd\\
FileName=HH-NN-SS
INI
  done
}

start_engine() {
  "$1/Recorder" "$2" &
  engine_pid[$2]=$!
  wait_for 30 "$1/ingest-ctl" probe "Rec$2" || { echo "FAIL: engine $2 did not start" >&2; return 1; }
}
