#!/usr/bin/env bash
# The main job's benchmark: scripts/kfhost in.mp4 -o out.mp4 (FFmpeg decodes, kfhost's graph
# runs under Wine, FFmpeg encodes) against FFmpeg doing the same job alone (decode, a black band
# at the bottom and a mirror, the same encoder and settings), in the same run, each job ROUNDS
# times in turn; and the pipes into and out of Wine alone. Prints the median times, the speed
# ratio (FFmpeg's time / kfhost's), and the peak memory of all of each job's processes (the sum
# of their resident sets, sampled every 50 ms: the processes working in the job's folder, which
# are all of them but the shared wineserver).
# Usage: bench/host/main_job.sh [SECONDS]   (the clip's length, default 20)
# Settings: KFHOST_CONFIG (win32, the default build, or win64), ROUNDS (default 3),
# KF_BENCH_4K=1 also runs 4K HEVC 10-bit (5 s). No time is asserted: figures only.
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
root=${BUILD_ROOT:-$here/build}
case "$root" in /*) ;; *) root=$PWD/$root;; esac
seconds=${1:-20} rounds=${ROUNDS:-3}
work=$root/bench-host
mkdir -p "$work" && cd "$work" || exit 1
ff() { ffmpeg -nostdin -hide_banner -loglevel error "$@"; }
die() { echo "main_job: $*" >&2; exit 1; }

# measure NAME COMMAND...: runs the command in a folder of its own; prints "SECONDS PEAK_KB".
measure() {
  local name=$1; shift
  rm -rf "run-$name" && mkdir "run-$name" || exit 1
  local start end peak
  start=$(date +%s.%N)
  (cd "run-$name" && exec "$@" >/dev/null 2>"../$name.err") &
  local pid=$! dir
  dir=$(realpath "run-$name")
  peak=$(while kill -0 $pid 2>/dev/null; do
           total=0
           for d in /proc/[0-9]*; do
             [ "$(readlink "$d/cwd" 2>/dev/null)" = "$dir" ] || continue
             kb=$(awk '/^VmRSS:/ { print $2 }' "$d/status" 2>/dev/null)
             total=$((total + ${kb:-0}))
           done
           echo $total
           sleep 0.05
         done | sort -n | tail -1)
  wait $pid || die "$name failed: $(tail -3 "$name.err")"
  end=$(date +%s.%N)
  echo "$(calc "$end - $start") ${peak:-0}"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
calc() { awk "BEGIN { print $* }"; }  # calc EXPRESSION: its value

"$here/scripts/kfhost" --version >/dev/null || die "scripts/kfhost does not run"
[ -f in.mp4 ] && [ "$(cat in.seconds 2>/dev/null)" = "$seconds" ] ||
  { ff -f lavfi -i "testsrc2=size=1920x1080:rate=30" -f lavfi -i "sine=frequency=440:sample_rate=48000" -t "$seconds" \
       -c:v libx264 -preset fast -crf 20 -pix_fmt yuv420p -c:a aac -b:a 192k -y in.mp4 && echo "$seconds" >in.seconds; } ||
  die "cannot make in.mp4"
band="drawbox=x=iw/3:y=ih-ih*3/100:w=iw/3:h=ih*3/100:color=black:t=fill,hflip"

job() {  # job NAME INPUT ENCODER-SETTINGS...: kfhost's and FFmpeg's runs, in turn
  local name=$1 input=$2; shift 2
  local k t m
  for ((k = 1; k <= rounds; k++)); do
    read -r t m < <(measure "kfhost-$name" "$here/scripts/kfhost" "../$input" -q -o out.mp4 "$@") || exit 1
    echo "$t $m" >>"kfhost-$name.times"
    read -r t m < <(measure "ffmpeg-$name" ffmpeg -nostdin -loglevel error -i "../$input" -vf "$band" \
      -c:v libx264 -crf 18 -preset "${preset:-medium}" -c:a aac -b:a 192k -y out.mp4) || exit 1
    echo "$t $m" >>"ffmpeg-$name.times"
  done
  local kt ft km fm
  kt=$(cut -d' ' -f1 "kfhost-$name.times" | median) ft=$(cut -d' ' -f1 "ffmpeg-$name.times" | median)
  km=$(cut -d' ' -f2 "kfhost-$name.times" | median) fm=$(cut -d' ' -f2 "ffmpeg-$name.times" | median)
  printf '%-28s kfhost %7.2f s  FFmpeg %7.2f s  speed %.2fx FFmpeg   peak memory kfhost %5d MB  FFmpeg %5d MB  (%.2fx)\n' \
    "$name" "$kt" "$ft" "$(calc "$ft / $kt")" $((km / 1024)) $((fm / 1024)) "$(calc "$km / $fm")"
  rm -f "kfhost-$name.times" "ffmpeg-$name.times"
}

echo "== the main job, ${KFHOST_CONFIG:-win32}, $rounds rounds each, medians ($(nproc) cores)"
job "1080p30 H.264+AAC, ${seconds} s" in.mp4
if [ "${KF_BENCH_4K:-0}" = 1 ]; then
  [ -f in4k.mp4 ] || ff -f lavfi -i "testsrc2=size=3840x2160:rate=25" -f lavfi -i "sine=sample_rate=48000" -t 5 \
    -c:v libx265 -preset ultrafast -pix_fmt yuv420p10le -tag:v hvc1 -x265-params log-level=error -c:a aac -y in4k.mp4 ||
    die "cannot make in4k.mp4"
  preset=ultrafast job "2160p25 HEVC 10-bit, 5 s, x264 ultrafast" in4k.mp4 --preset ultrafast
fi

# The pipes into and out of Wine: 1080p RGB24 frames through kfhost with no filter (the graph,
# the source and the sink: what the main job adds) against two native cats, and kfhost with the
# pipes at their default 64 KiB.
config=${KFHOST_CONFIG:-win32}
exe=$root/$config/bin/kfhost.exe
export WINEPREFIX=$root/kfhost-$config/wineprefix WINEDEBUG=-all
[ -f frames.avi ] || ff -i in.mp4 -t 5 -map 0:v -vf vflip -c:v rawvideo -pix_fmt bgr24 -f avi -flipped_raw_rgb 1 -y frames.avi ||
  die "cannot make frames.avi"
bytes=$(stat -c %s frames.avi)
pipe_time() { local s; s=$(date +%s.%N); "$@" >/dev/null 2>&1; calc "$(date +%s.%N) - $s"; }
cats=() wine_big=() wine_small=()
for ((k = 1; k <= rounds; k++)); do
  cat frames.avi >/dev/null
  cats+=("$(pipe_time bash -c 'cat frames.avi | cat | cat >/dev/null')")
  wine_small+=("$(pipe_time bash -c "cat frames.avi | wine '$exe' -i - --filters none -q -o - | cat >/dev/null")")
  wine_big+=("$(pipe_time bash -c "cat frames.avi | perl -e 'fcntl(STDIN, 1031, 1 << 20); fcntl(STDOUT, 1031, 1 << 20); exec @ARGV' -- wine '$exe' -i - --filters none -q -o - | cat >/dev/null")")
done
rate() { calc "int($bytes / $1 / 1000000)"; }
c=$(printf '%s\n' "${cats[@]}" | median) s=$(printf '%s\n' "${wine_small[@]}" | median) b=$(printf '%s\n' "${wine_big[@]}" | median)
frames=$((bytes / (1920 * 1080 * 3)))
printf 'pipes, %d MB (%d frames of 1080p RGB24): two cats %.2f s (%d MB/s); kfhost -i - -o -, 64 KiB pipes %.2f s (%d MB/s, %d frames a second); 1 MiB pipes %.2f s (%d MB/s, %d frames a second)\n' \
  $((bytes / 1000000)) $frames "$c" "$(rate "$c")" "$s" "$(rate "$s")" "$(calc "int($frames / $s)")" "$b" "$(rate "$b")" "$(calc "int($frames / $b)")"
