#!/usr/bin/env bash
# metrics_bench.sh [BIN-DIR] [SECONDS]
# The station exporter on a 16-channel station whose 16 mailboxes are held (so every sample
# looks through /proc for their holders): p50/p99 of 200 scrapes of /metrics, and the exporter's
# CPU while Prometheus would scrape it every 5 s (its worker samples the station every second).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=${1:-$root/build/main/bin} seconds=${2:-60}
work=$(mktemp -d)
export INGEST_NAMESPACE="metrics-bench-$$" INGEST_HOME=$work/station
source "$root/tests/metrics/station.sh"
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
make_station "$INGEST_HOME" $(seq 16)
for n in $(seq 16); do
  "$bin/ingest-ctl" listen "Rec$n" >/dev/null 2>&1 &
  pids+=($!)
done
"$bin/ingest-ctl" metrics --listen 127.0.0.1:0 2>"$work/err" &
metrics=$!
pids+=($metrics)
wait_for 10 grep -q "serving http://" "$work/err"
url=http://$(sed -n 's|.*serving http://\([^/]*\)/metrics.*|\1|p' "$work/err")/metrics
for i in $(seq 200); do curl -s -o /dev/null -w '%{time_total}\n' "$url"; done | sort -n >"$work/times"
p50=$(awk 'NR == 100' "$work/times") p99=$(awk 'NR == 198' "$work/times")
ticks() { awk '{ print $14 + $15 }' "/proc/$metrics/stat"; }
before=$(ticks)
for ((t = 0; t < seconds; t += 5)); do curl -s -o /dev/null "$url"; sleep 5; done
after=$(ticks)
hz=$(getconf CLK_TCK)
awk -v a="$after" -v b="$before" -v hz="$hz" -v s="$seconds" -v p50="$p50" -v p99="$p99" 'BEGIN {
  printf "scrape of a 16-channel station: p50 %.1f ms, p99 %.1f ms (200 scrapes)\n", p50 * 1000, p99 * 1000
  printf "exporter CPU, scraped every 5 s for %d s: %.2f %% of a core\n", s, (a - b) / hz / s * 100 }'
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
