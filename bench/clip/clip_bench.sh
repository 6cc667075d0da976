#!/usr/bin/env bash
# ingest-ctl clip of 10 minutes of 1080i50 H.264 in copy mode, across a cut between two files and
# with both ends inside a GOP, against `ffmpeg -ss -to -c copy` cutting the same span out of one
# file. Prints key=value fields: clip_s, ffmpeg_s (wall seconds), clip_speed, ffmpeg_speed (times
# real time), copied and encoded frames.
#
# Usage: bench/clip/clip_bench.sh BIN_DIR [WORK_DIR]
# The 11-minute fixture (made once with ffmpeg, ultrafast: it is only a fixture) stays in WORK_DIR.
set -euo pipefail
bin="$(cd "$1" && pwd)"
work="${2:-$bin/../bench-clip}"
mkdir -p "$work/station/Logs"
cd "$work"

if [[ ! -f part1.mp4 ]]; then
    echo "clip_bench: making the 11-minute 1080i50 fixture (a few minutes, once)" >&2
    ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25" -f lavfi -i "sine=frequency=1000:sample_rate=48000" -t 660 \
        -c:v libx264 -preset ultrafast -b:v 8M -g 12 -flags +ildct+ilme -top 1 -pix_fmt yuv420p -c:a aac -b:a 128k whole.mp4
    # The recording cut at 6:00 into two files, as a clock-mark cut does.
    ffmpeg -v error -y -i whole.mp4 -map 0 -c copy -f segment -segment_time 360 -reset_timestamps 1 part%d.mp4
fi

frames() { ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of default=nw=1:nk=1 "$1"; }
f0="$(frames part0.mp4)"
f1="$(frames part1.mp4)"
# The index the engine writes: first-frame time, timecode, frames, rate, path.
second_ms=$((f0 * 40))
start1="$(date -u -d "@$((1797163200 + second_ms / 1000))" '+%Y-%m-%dT%H:%M:%S').$(printf '%03d' $((second_ms % 1000)))+00:00"
{
    echo "# ingest time index 1"
    printf '2026-12-13T12:00:00.000+00:00\t12:00:00:00\t%s\t25/1\t%s\n' "$f0" "$work/part0.mp4"
    printf '%s\t12:%02d:%02d:%02d\t%s\t25/1\t%s\n' "$start1" $((second_ms / 60000)) $((second_ms / 1000 % 60)) $((second_ms % 1000 / 40)) "$f1" "$work/part1.mp4"
} > station/Logs/Rec0-E-D.index

now() { date +%s.%N; }
# 10 minutes from 0:30.52 (inside a GOP) to 10:30.52.
t=$(now)
INGEST_HOME="$work/station" "$bin/ingest-ctl" clip 0 2026-12-13T12:00:30.520Z 2026-12-13T12:10:30.520Z clip.mp4 --force 2> clip.log
clip_s=$(awk -v a="$t" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }')
t=$(now)
ffmpeg -v error -y -ss 30.52 -to 630.52 -i whole.mp4 -c copy ffmpeg.mp4
ffmpeg_s=$(awk -v a="$t" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }')
done_line="$(grep '^done:' clip.log || true)"
copied="$(sed -n 's/.* \([0-9]*\) copied.*/\1/p' <<<"$done_line")"
encoded="$(sed -n 's/.* \([0-9]*\) encoded.*/\1/p' <<<"$done_line")"
echo "clip_s=$clip_s ffmpeg_s=$ffmpeg_s clip_speed=$(awk -v s="$clip_s" 'BEGIN { printf "%.0f", 600 / s }') ffmpeg_speed=$(awk -v s="$ffmpeg_s" 'BEGIN { printf "%.0f", 600 / s }') copied=${copied:-0} encoded=${encoded:-0}"
