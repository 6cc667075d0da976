#!/usr/bin/env bash
# station_init_test.sh BIN-DIR WORK-DIR
# ingest-ctl station init: the starter TConfig.ini (title, grid, channels of Channels/, virtual
# cards off), channel files that record, an existing TConfig.ini kept unless --force, channel
# files never replaced, group modes in a setgid station, and clear refusals of wrong arguments.
set -euo pipefail
bin=$1 work=$2
ctl=$bin/ingest-ctl
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
value() { sed 's/^\xef\xbb\xbf//; s/\r$//' "$1" | grep -m1 "^$2=" | cut -d= -f2-; }
rm -rf "$work"
mkdir -p "$work"
unset INGEST_HOME

echo "== an empty station: no channel, a 2 x 2 grid, virtual cards off"
"$ctl" station init "$work/empty" >/dev/null
config=$work/empty/TConfig.ini
for pair in Title="Ingest station" Channels=0 Rows=2 Columns=2 Count=0; do
  [[ $(value "$config" "${pair%%=*}") == "${pair#*=}" ]] || fail "empty station: ${pair%%=*} is '$(value "$config" "${pair%%=*}")'"
done
for dir in Channels Logs Recordings; do [[ -d $work/empty/$dir ]] || fail "no $dir/"; done

echo "== the channels of Channels/ are counted; an existing TConfig.ini is kept"
touch "$work/empty/Channels/Rec4.ini" "$work/empty/Channels/RecX.ini"
sed -i 's/^Title=.*/Title=Edited/' "$config"
"$ctl" station init "$work/empty" | grep -q "kept" || fail "an existing TConfig.ini was not reported kept"
[[ $(value "$config" Title) == Edited ]] || fail "init changed an existing TConfig.ini"
"$ctl" station init --force "$work/empty" >/dev/null
[[ $(value "$config" Channels) == 5 && $(value "$config" Rows) == 2 && $(value "$config" Columns) == 3 ]] ||
  fail "Channels/ holds Rec4.ini: $(value "$config" Channels) channels in $(value "$config" Rows) x $(value "$config" Columns)"
[[ $(value "$work/empty/TConfig.ini.old" Title) == Edited ]] || fail "--force did not keep the old settings"

echo "== channels on virtual cards record; existing channel files stay"
station=$work/rec
mkdir -p "$station/Channels"
echo "[Settings]" >"$station/Channels/Rec1.ini"
INGEST_HOME=$station "$ctl" station init --channels 3 --virtual-cards 2 >/dev/null
[[ $(cat "$station/Channels/Rec1.ini") == "[Settings]" ]] || fail "init replaced a channel file"
[[ $(value "$station/TConfig.ini" Count) == 2 && $(value "$station/TConfig.ini" Channels) == 3 ]] || fail "cards or channels"
[[ $(value "$station/Channels/Rec2.ini" DeckCard) == 0 ]] || fail "channel 2 is not on virtual card 1 (index 0)"
[[ $(value "$station/Channels/Rec2.ini" Root) == "$station/Recordings/Ch2/" ]] || fail "channel 2 records elsewhere"

echo "== a setgid station is its group's"
shared=$work/shared
mkdir -p "$shared"
chmod 2770 "$shared"
"$ctl" station init --channels 1 "$shared" >/dev/null
[[ $(stat -c '%a' "$shared/Channels") == 2770 && $(stat -c '%a' "$shared/TConfig.ini") == 660 &&
  $(stat -c '%a' "$shared/Channels/Rec0.ini") == 660 ]] || fail "modes: $(stat -c '%n %a' "$shared"/* "$shared"/Channels/*)"

echo "== wrong arguments"
for args in "init --channels 11" "init --channels x" "init --virtual-cards -1" "init --demo --channels 2" "init a b" "make" ""; do
  rc=0
  # shellcheck disable=SC2086
  "$ctl" station $args "$work/bad" >/dev/null 2>"$work/err" || rc=$?
  [[ $rc == 2 && -s $work/err ]] || fail "'station $args' ended with $rc: $(cat "$work/err")"
done
[[ ! -e $work/bad ]] || fail "a refused init made the station"
echo "station init test passed"
