#!/usr/bin/env bash
# remote_test.sh BIN-DIR WORK-DIR
# The picture service of a real engine that accepts remote consoles serves only the station's
# computers: a console at an address the settings do not name (another computer: a network
# namespace behind a veth pair) is dropped at once, a listed one and this computer are served.
# Needs root (network namespaces).
set -euo pipefail
bin=$1 work=$2
export INGEST_NAMESPACE="pvw-remote-$$"
source "$(dirname "$0")/../metrics/station.sh"
netns=pvw$$ here=10.77.$((RANDOM % 200)).1 there=
there=${here%.1}.2
cleanup() {
  local pid
  for pid in "${engine_pid[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  ip netns del "$netns" 2>/dev/null || true
  ip link del "v$netns" 2>/dev/null || true
  rm -f "/dev/shm/ingest.$(id -u).$INGEST_NAMESPACE."*
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
if [[ $(id -u) != 0 ]] || ! command -v ip >/dev/null; then
  echo "SKIP: needs root and iproute2"
  exit 77
fi
ip netns add "$netns"
ip link add "v$netns" type veth peer name "w$netns"
ip link set "w$netns" netns "$netns"
ip addr add "$here/24" dev "v$netns"
ip link set "v$netns" up
ip netns exec "$netns" ip addr add "$there/24" dev "w$netns"
ip netns exec "$netns" ip link set "w$netns" up
ip netns exec "$netns" ip link set lo up

# held PORT ADDRESS: 0 when a connection from this network namespace to ADDRESS:PORT is still
# open a second after it was made (the service kept it), 1 when it was dropped, 2 when it could
# not be made at all.
held() {
  ip netns exec "$netns" python3 - "$1" "$2" <<'PY'
import socket, sys
try:
    s = socket.create_connection((sys.argv[2], int(sys.argv[1])), timeout=5)
except OSError:
    sys.exit(2)
s.settimeout(1.0)
try:
    data = s.recv(1)
    sys.exit(1 if data == b"" else 0)
except socket.timeout:
    sys.exit(0)
except OSError:
    sys.exit(1)
PY
}

rm -rf "$work"
mkdir -p "$work"
for listed in no yes; do
  export INGEST_HOME=$work/station-$listed
  make_station "$INGEST_HOME" 1
  printf '[MailSlot]\nRemoteReceive=1\n' >>"$INGEST_HOME/TConfig.ini"
  [[ $listed == yes ]] && printf 'RemoteHosts=console7\n[MailSlotHosts]\nconsole7=%s\n' "$there" >>"$INGEST_HOME/TConfig.ini"
  "$bin/ingest-ctl" key new >/dev/null || fail "no station key"  # remote reception needs it
  port=$(($(sed -n 's/^RemotePort=//p' "$INGEST_HOME/Channels/Rec1.ini") + 1))
  start_engine "$bin" 1
  wait_for 20 bash -c "ss -Htln | grep -q ':$port '" || fail "the picture service does not listen on $port"
  if [[ $listed == no ]]; then
    rc=0
    held "$port" "$here" || rc=$?
    ((rc == 1)) || fail "a computer the station does not name: $rc (0 served, 2 not reached)"
  else
    held "$port" "$here" || fail "the console the station names is dropped"
  fi
  # This computer itself is always served.
  python3 - "$port" <<'PY' || fail "a console on this computer is dropped"
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=5)
s.settimeout(1.0)
try:
    sys.exit(1 if s.recv(1) == b"" else 0)
except socket.timeout:
    sys.exit(0)
PY
  kill -9 "${engine_pid[1]}"
  wait "${engine_pid[1]}" 2>/dev/null || true
  unset 'engine_pid[1]'
done
echo "picture service remote test passed"
