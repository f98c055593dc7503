#!/usr/bin/env bash
# The host's outputs for keeping, end to end, in a Wine prefix of this test's own:
# - kfhost -o - into FFmpeg reading a pipe: the same frames (FFmpeg's frame hashes) and the same
#   length of audio as kfhost's own AVI file of the same run; a reader that exits early ends
#   the run with status 8 and its own message.
# - scripts/kfhost-encode (what scripts/kfhost runs for -o out.mp4, .mkv, .mov, .webm) over an
#   FFmpeg-made H.264 MP4 with audio: frame count, rate and audio length as the input's, every
#   frame within the encoder's loss of kfhost's AVI output (PSNR above 40 dB at the default
#   CRF, frame for frame, in the encoder's own YUV 4:2:0), a tenth of the AVI's size or less,
#   the colour tags kept. A variable-rate input keeps every frame once at its own time; an odd
#   picture size is padded to even for H.264 (a copy of the edge) and kept as it is in WebM.
# - The failures, as a table: an existing output with and without -y, the encoder failing, a
#   bad option, a missing input, Ctrl+C, SIGTERM and SIGHUP, a full disk (a small tmpfs, when
#   run as root).
# Usage: end_to_end_encode.sh KFHOST_EXE BIN_DIR WORK_DIR PROJECT_DIR PREFIX (the end-to-end
# test's Wine prefix). Exit status 77 (skipped) without FFmpeg.
set -uo pipefail
# shellcheck disable=SC2034 # bin: the usage's second argument, not needed here
kfhost=$1 bin=$2 work=$3 project=$4 prefix=$5
encode=$project/scripts/kfhost-encode

if ! command -v ffmpeg >/dev/null 2>&1; then
  echo "skipped: ffmpeg is not installed (scripts/setup.sh installs it)"
  exit 77
fi
. "$(dirname "$0")/end_to_end_lib.sh"
e2e_begin "$work" "$project" "$prefix"
fail() { echo "end_to_end_encode: $*" >&2; exit 1; }
ff() { ffmpeg -nostdin -hide_banner -loglevel error "$@"; }
probe() { ffprobe -v error -select_streams "$2" -show_entries "stream=$3" -of csv=p=0 "$1"; }
frames_of() { ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$1"; }
audio_seconds() { ff -i "$1" -map 0:a -f s16le -ac 1 -ar 48000 - | wc -c | awk '{ print $1 / 96000 }'; }
near() { awk -v a="$1" -v b="$2" -v d="$3" 'BEGIN { x = a - b; if (x < 0) x = -x; exit !(x <= d) }'; }

# Two seconds of 320x240 at 30000/1001 with a tone, H.264 and AAC, tagged BT.601 as FFmpeg's
# own conversion makes it.
ff -f lavfi -i "testsrc2=size=320x240:rate=30000/1001" -f lavfi -i "sine=frequency=440:sample_rate=48000" -t 2 \
  -c:v libx264 -pix_fmt yuv420p -colorspace smpte170m -color_primaries smpte170m -color_trc smpte170m \
  -c:a aac -shortest -y in.mp4 || fail "ffmpeg cannot make in.mp4"
in_frames=$(frames_of in.mp4) in_audio=$(audio_seconds in.mp4)
run_args=(in.mp4 --filters "stamp,flip")

# kfhost's own AVI output of the run, the reference for everything below.
"${KF_WINE:-wine}" "$kfhost" "${run_args[@]}" -q --snapshots none -o ref.avi || fail "kfhost cannot write ref.avi"
[ "$(frames_of ref.avi)" = "$in_frames" ] || fail "ref.avi has $(frames_of ref.avi) frames, not the input's $in_frames"

# ---- -o -: a stream FFmpeg reads from a pipe ----
"${KF_WINE:-wine}" "$kfhost" "${run_args[@]}" -o - 2>stream.err | ff -f avi -i - -map 0:v -f framemd5 - >stream.md5 ||
  fail "kfhost -o - into ffmpeg failed: $(cat stream.err)"
ff -i ref.avi -map 0:v -f framemd5 - >ref.md5 || fail "ffmpeg cannot hash ref.avi"
[ "$(grep -vc '^#' ref.md5)" = "$in_frames" ] || fail "ref.md5 does not hash $in_frames frames"
diff -q ref.md5 stream.md5 >/dev/null || fail "the frames of kfhost -o - differ from those of its AVI file: $(diff ref.md5 stream.md5 | head -4)"
grep -q "^wrote the standard output$" stream.err || fail "kfhost -o -: the summary is not on the error stream: $(cat stream.err)"
# The audio: as long as the AVI file's, every byte through the pipe.
"${KF_WINE:-wine}" "$kfhost" "${run_args[@]}" -q -o - | cat >stream.avi || fail "kfhost -o - into cat failed"
near "$(audio_seconds stream.avi)" "$(audio_seconds ref.avi)" 0.001 ||
  fail "the stream's audio lasts $(audio_seconds stream.avi) s, the AVI file's $(audio_seconds ref.avi) s"
[ "$(probe stream.avi v:0 r_frame_rate)" = 30000/1001 ] || fail "the stream's rate is $(probe stream.avi v:0 r_frame_rate)"
ls ./*.png >/dev/null 2>&1 && fail "kfhost -o - wrote snapshots nobody asked for"

# A reader that exits early: status 8, the reason, nothing left.
mkdir -p early && pushd early >/dev/null || exit 1
status=$("${KF_WINE:-wine}" "$kfhost" --clip --frames 300 -o - 2>err | head -c 2000000 >/dev/null; echo "${PIPESTATUS[0]}")
[ "$status" = 8 ] || fail "reader gone: exit status $status, not 8: $(cat err)"
grep -q "kfhost: the reader of the standard output closed it (after [0-9]* frames)" err || fail "reader gone: message: $(cat err)"
rm -f err
[ -z "$(ls)" ] || fail "reader gone: left $(ls)"
popd >/dev/null || exit 1

# ---- scripts/kfhost -o out.mp4 and -o out.mkv: H.264 and AAC through FFmpeg ----
encode_run() { bash "$encode" wine "$kfhost" -- "$@"; }
avi_size=$(stat -c %s ref.avi)
for out in out.mp4 out.mkv; do
  # -y: as the snapshots of a run before.
  encode_run "${run_args[@]}" -y -o "$out" 2>"$out.err" >"$out.log" || fail "kfhost-encode -o $out failed: $(cat "$out.err")"
  grep -qx "wrote $out" "$out.log" || fail "$out: no \"wrote $out\": $(cat "$out.log")"
  [ "$(probe "$out" v:0 codec_name)" = h264 ] || fail "$out: the video is $(probe "$out" v:0 codec_name), not H.264"
  [ "$(probe "$out" v:0 pix_fmt)" = yuv420p ] || fail "$out: the pixels are $(probe "$out" v:0 pix_fmt), not yuv420p"
  [ "$(probe "$out" a:0 codec_name)" = aac ] || fail "$out: the audio is $(probe "$out" a:0 codec_name), not AAC"
  [ "$(frames_of "$out")" = "$in_frames" ] || fail "$out: $(frames_of "$out") frames, not the input's $in_frames"
  [ "$(probe "$out" v:0 r_frame_rate)" = 30000/1001 ] || fail "$out: the rate is $(probe "$out" v:0 r_frame_rate), not 30000/1001"
  near "$(audio_seconds "$out")" "$in_audio" 0.05 || fail "$out: the audio lasts $(audio_seconds "$out") s, the input's $in_audio s"
  size=$(stat -c %s "$out")
  [ $((size * 10)) -lt "$avi_size" ] || fail "$out: $size bytes, not under a tenth of the AVI's $avi_size"
  [ "$(probe "$out" v:0 color_space)" = smpte170m ] || fail "$out: the colour matrix is $(probe "$out" v:0 color_space), not the input's"
  for k in 1 30 60; do [ -f "$out-frame$k.png" ] || fail "$out: no snapshot $out-frame$k.png"; done
done
echo "end_to_end_encode: out.mp4 $(stat -c %s out.mp4) bytes, out.mkv $(stat -c %s out.mkv), the AVI $avi_size"

# Every frame of out.mp4 within the encoder's loss of kfhost's AVI output: the AVI taken to the
# encoder's own input (YUV 4:2:0 by the same matrix) and compared frame for frame, by time.
# The 4:2:0 sampling itself is not the encoder's to answer for (without any encoding it
# costs this clip's stamped, mirrored frames about 34 dB in RGB).
psnr() {  # psnr OUT LOG [FILTER FOR THE AVI [REFERENCE [FILTER FOR OUT]]]: the per-frame PSNR of OUT against ref.avi
  ff -i "$1" -i "${4:-ref.avi}" -lavfi "[0:v]${5:-null},format=yuv420p[a];[1:v]${3:-null},scale=out_color_matrix=bt601:out_range=tv,format=yuv420p[b];[a][b]psnr=stats_file=$2" -f null - ||
    fail "ffmpeg cannot compare $1 with ${4:-ref.avi}"
}
below40() { awk '{ for (i = 1; i <= NF; i++) if ($i ~ /^psnr_avg:/) { v = substr($i, 10); if (v != "inf" && v + 0 <= 40) print $1, v } }' "$1"; }
psnr out.mp4 psnr.log
[ "$(wc -l <psnr.log)" = "$in_frames" ] || fail "out.mp4: $(wc -l <psnr.log) frames compared, not $in_frames"
low=$(below40 psnr.log)
[ -z "$low" ] || fail "out.mp4: frames below 40 dB: $low"
# The comparison sees a frame out of place: against the AVI one frame later, this clip's frames
# fall far below (all but the last, which meets the AVI's last frame repeated).
psnr out.mp4 shifted.log "trim=start_frame=1,setpts=PTS-STARTPTS"
awk -v want=$((in_frames - 1)) '{ for (i = 1; i <= NF; i++) if ($i ~ /^psnr_avg:/ && substr($i, 10) + 0 < 30) n++ }
  END { exit !(n >= want) }' shifted.log ||
  fail "out.mp4: the check cannot tell a frame shifted by one from the right one"
echo "end_to_end_encode: out.mp4's lowest PSNR: $(grep -o 'psnr_avg:[0-9.inf]*' psnr.log | sort -t: -k2 -n | head -1)"

# A BT.709 input keeps its tags, and its colours: the same matrix goes back to YUV (the BT.601
# one would cost this clip some 9 dB more).
ff -f lavfi -i "testsrc2=size=320x240:rate=25" -t 0.4 -c:v libx264 -pix_fmt yuv420p \
  -colorspace bt709 -color_primaries bt709 -color_trc bt709 -y hd.mp4 || fail "ffmpeg cannot make hd.mp4"
# An output name with a colon, which FFmpeg would otherwise read as a protocol ("hd:").
encode_run hd.mp4 --filters none -q --snapshots none -o hd:out.mp4 >/dev/null || fail "kfhost-encode failed on hd.mp4"
mv -- hd:out.mp4 hd-out.mp4 || fail "no hd:out.mp4"
tags=$(ffprobe -v error -select_streams v:0 -show_entries stream=color_space,color_primaries,color_transfer -of csv=p=0 hd-out.mp4)
[ "$tags" = bt709,bt709,bt709 ] || fail "hd-out.mp4: the colour tags are $tags, not the input's bt709"
ff -i hd-out.mp4 -i hd.mp4 -lavfi "[0:v][1:v]psnr=stats_file=hd.log" -f null - || fail "ffmpeg cannot compare hd-out.mp4"
awk '{ for (i = 1; i <= NF; i++) if ($i ~ /^psnr_avg:/ && substr($i, 10) + 0 < 31) n++ } END { exit n > 0 }' hd.log ||
  fail "hd-out.mp4: the colours moved: $(grep -o 'psnr_avg:[0-9.]*' hd.log | head -3 | tr '\n' ' ')"

# WebM: VP9 and Opus.
encode_run "${run_args[@]}" -q --snapshots none --preset ultrafast -o out.webm >/dev/null || fail "kfhost-encode -o out.webm failed"
[ "$(probe out.webm v:0 codec_name),$(probe out.webm a:0 codec_name)" = vp9,opus ] || fail "out.webm is not VP9 and Opus"
[ "$(frames_of out.webm)" = "$in_frames" ] || fail "out.webm: $(frames_of out.webm) frames, not $in_frames"

# ---- a variable-rate input: every frame once, at its own time ----
# 30 frames a second for a second, then 10 a second, as phones record; with a tone.
ff -f lavfi -i "testsrc2=size=320x240:rate=30,setpts='if(lt(N,30),N/30/TB,(1+(N-30)/10)/TB)'" \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=3 -t 3 -fps_mode vfr -c:v libx264 -pix_fmt yuv420p \
  -c:a aac -y vfr.mp4 || fail "ffmpeg cannot make vfr.mp4"
# Each frame's time from the first frame's (Matroska moves every stream on by the audio
# encoder's priming), and where the video ends: the last frame's time and its duration.
times_of() {
  ffprobe -v error -select_streams v:0 -show_frames -show_entries frame=pts_time,pkt_duration_time -of csv=p=0 "$1" |
    awk -F, '$1 == "" { next } !n++ { t0 = $1 } { printf "%.6f\n", $1 - t0; end = $1 - t0 + $2 } END { printf "end %.6f\n", end }'
}
times_of vfr.mp4 >vfr.times
vfr_frames=$(frames_of vfr.mp4) vfr_audio=$(audio_seconds vfr.mp4)
# shellcheck disable=SC2015 # fails when either fails
[ "$vfr_frames" = 50 ] && grep -qx "1.100000" vfr.times || fail "vfr.mp4 is not the variable-rate input: $(tr '\n' ' ' <vfr.times)"
# kfhost's own stream of the run, the reference for the frames.
"${KF_WINE:-wine}" "$kfhost" vfr.mp4 --filters stamp,flip -q --keep-timing -o - | cat >vfr-ref.avi || fail "kfhost --keep-timing -o - failed"
for out in vfr-out.mp4 vfr-out.mkv; do
  encode_run vfr.mp4 --filters stamp,flip --snapshots none -o "$out" 2>"$out.err" >/dev/null || fail "$out: $(cat "$out.err")"
  grep -q "note: the input's frame rate varies; every frame is kept once at its own time" "$out.err" || fail "$out: no note: $(cat "$out.err")"
  [ "$(frames_of "$out")" = "$vfr_frames" ] || fail "$out: $(frames_of "$out") frames, not the input's $vfr_frames"
  times_of "$out" >"$out.times"
  # Each frame within a millisecond of its input frame's time, the end within a frame.
  off=$(paste vfr.times "$out.times" | awk '$1 == "end" { d = $2 - $4; limit = 1 / 30 } $1 != "end" { d = $1 - $2; limit = 0.001 }
    { if (d < 0) d = -d; if (d > limit) print NR ": " $0 }' | head -3)
  [ -z "$off" ] || fail "$out: frames off their input's times (line: input, output): $off"
  near "$(audio_seconds "$out")" "$vfr_audio" 0.034 || fail "$out: the audio lasts $(audio_seconds "$out") s, the input's $vfr_audio s"
done
# Frame for frame in order: the stream's times are whole milliseconds, the output's may lie
# within one of them either way, which a comparison by time would take for another frame.
psnr vfr-out.mp4 vfr-psnr.log "setpts=N/(30*TB)" vfr-ref.avi "setpts=N/(30*TB)"
[ "$(wc -l <vfr-psnr.log)" = "$vfr_frames" ] || fail "vfr-out.mp4: $(wc -l <vfr-psnr.log) frames compared, not $vfr_frames"
low=$(below40 vfr-psnr.log)
[ -z "$low" ] || fail "vfr-out.mp4: frames below 40 dB of kfhost's own stream: $low"

# ---- an odd picture size: H.264 gets one more column and row, a copy of the edge; VP9 keeps it ----
ff -f lavfi -i "testsrc2=size=320x240:rate=25,scale=321:241" -frames:v 3 -c:v rawvideo -pix_fmt bgr24 -y odd.avi || fail "ffmpeg cannot make odd.avi"
encode_run odd.avi --filters none --snapshots none -o odd.mp4 2>odd.err >/dev/null || fail "odd.mp4: $(cat odd.err)"
[ "$(probe odd.mp4 v:0 width,height)" = 322,242 ] || fail "odd.mp4 is $(probe odd.mp4 v:0 width,height), not 322,242"
grep -q "note: the picture (321x241 as stored) has an odd side" odd.err || fail "odd.mp4: no note: $(cat odd.err)"
[ "$(frames_of odd.mp4)" = 3 ] || fail "odd.mp4: $(frames_of odd.mp4) frames, not 3"
# The picture is the input's, and the added column is the edge's (black there would be far off).
edge_psnr() {  # edge_psnr CROP_OF_OUTPUT CROP_OF_INPUT
  ffmpeg -nostdin -hide_banner -i odd.mp4 -i odd.avi -lavfi "[0:v]format=gbrp,crop=$1[a];[1:v]format=gbrp,crop=$2[b];[a][b]psnr" -f null - 2>&1 |
    grep -o "average:[0-9.inf]*" | tail -1 | cut -d: -f2
}
for crop in "321:241:0:0 321:241:0:0" "1:241:321:0 1:241:320:0" "321:1:0:241 321:1:0:240"; do
  # shellcheck disable=SC2086
  v=$(edge_psnr $crop)
  awk -v v="$v" 'BEGIN { exit !(v == "inf" || v + 0 > 30) }' || fail "odd.mp4: $crop: $v dB from the input's"
done
encode_run odd.avi --filters none --snapshots none -q --preset ultrafast -o odd.webm >/dev/null || fail "kfhost-encode -o odd.webm failed"
[ "$(probe odd.webm v:0 width,height)" = 321,241 ] || fail "odd.webm is $(probe odd.webm v:0 width,height), not 321,241"

# ---- the failures, as a table ----
# name | setup | kfhost-encode arguments | exit status | a piece of the message | the files afterwards | check
mkdir -p bad && cd bad || exit 1
cp ../in.mp4 ../odd.avi .
setup_existing() { echo "an earlier output" >out.mp4; }
check_earlier() { [ "$(cat out.mp4)" = "an earlier output" ] || fail "$1: the earlier out.mp4 was changed"; }
check_replaced() { [ "$(frames_of out.mp4)" = "$in_frames" ] || fail "$1: out.mp4 is not the new output"; }
check_none() { :; }
fast="--preset ultrafast --snapshots none"
bad_cases=(
  "existing output|setup_existing|in.mp4 -o out.mp4|2|out.mp4 exists; use -y (--overwrite) to replace it|in.mp4 odd.avi out.mp4|check_earlier"
  "existing output, -n|setup_existing|in.mp4 -n -o out.mp4|2|out.mp4 exists; use -y|in.mp4 odd.avi out.mp4|check_earlier"
  "existing output, -y|setup_existing|in.mp4 -y -q -o out.mp4 $fast|0||in.mp4 odd.avi out.mp4|check_replaced"
  "kfhost fails|check_none|missing.mp4 -o out.mp4|3|cannot read missing.mp4|in.mp4 odd.avi|check_none"
  "output over input|check_none|in.mp4 -o ./in.mp4|2|would overwrite the input|in.mp4 odd.avi|check_none"
  "bad quality|check_none|in.mp4 --crf 52 -o out.mp4|2|--crf: \"52\" is not a number from 0 to 51|in.mp4 odd.avi|check_none"
  "bad preset|check_none|in.mp4 --preset quick -o out.mp4|2|--preset: unknown preset \"quick\"|in.mp4 odd.avi|check_none"
  "quality for an AVI|check_none|in.mp4 --crf 20 -o out.avi|2|--crf and --preset are for outputs named|in.mp4 odd.avi|check_none"
  "missing folder|check_none|in.mp4 -o nowhere/out.mp4|1|cannot create nowhere/out.mp4: the folder does not exist or is not writable|in.mp4 odd.avi|check_none"
)
keep="in.mp4 odd.avi"
e2e_table encode_run
# The encoder failing (an encoder of the test's that reads a little and fails, as FFmpeg does
# with a message of its own): status 9, its words, nothing left; kfhost's failure comes
# without FFmpeg's noise.
e2e_clean
mkdir -p ../broken-encoder
# The decoder (FFmpeg reading the input) is the real one.
printf '#!/bin/sh\ncase " $* " in *" -i pipe:0 "*) ;; *) exec %s "$@" ;; esac\nhead -c 1000 >/dev/null\necho "Error: the test encoder gives up" >&2\nexit 1\n' \
  "$(command -v ffmpeg)" >../broken-encoder/ffmpeg
chmod +x ../broken-encoder/ffmpeg
# shellcheck disable=SC2086 # $fast: options, one word each
out=$(PATH=$PWD/../broken-encoder:$PATH encode_run in.mp4 -o out.mp4 $fast 2>&1); status=$?
[ $status -eq 9 ] || fail "the encoder fails: exit status $status, not 9: $out"
grep -qF "the encoder failed (FFmpeg, exit status 1): Error: the test encoder gives up" <<<"$out" || fail "the encoder's failure without its message: $out"
[ "$(e2e_files)" = "in.mp4 odd.avi" ] || fail "the encoder fails: left $(e2e_files)"
out=$(encode_run missing.mp4 -o out.mp4 2>&1)
grep -qi "ffmpeg\|pipe:" <<<"$out" && fail "kfhost's failure with the encoder's noise: $out"

# Ctrl+C on a terminal: kfhost, the encoder and the script all hear it; the run says so, ends
# with status 1 and leaves the earlier output as it was and nothing else.
e2e_clean
setup_existing
e2e_interrupt "out.mp4.kfhost-enc-*.partial" "bash '$encode' wine '$kfhost' -- --clip --frames 3000 --filters none -y -o out.mp4 $fast" \
  "in.mp4 odd.avi out.mp4"
check_earlier "Ctrl+C"

# SIGTERM and SIGHUP of scripts/kfhost (what a service manager or a closed terminal sends):
# the whole run ends (kfhost under wine and the encoder), says "interrupted", exits with
# 128 + the signal and leaves the earlier output as it was and nothing else; so too for an
# AVI output, without an encoder, whose temporary file kfhost removes itself.
# name | signal | exit status | output | a file the run writes (when to send it) | input (none:
# the built-in clip, which kfhost makes itself; a file: FFmpeg decodes it, the main path)
ff -f lavfi -i testsrc2=size=320x240:rate=30 -t 100 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -y ../long.mp4 ||
  fail "ffmpeg cannot make long.mp4"
signal_cases=(
  "SIGTERM, MP4|TERM|143|out.mp4|out.mp4.kfhost-enc-*.partial|"
  "SIGHUP, MP4|HUP|129|out.mp4|out.mp4.kfhost-enc-*.partial|"
  "SIGTERM, AVI|TERM|143|out.avi|out.avi.kfhost-*.partial|"
  "SIGTERM, MP4 from a file|TERM|143|out.mp4|out.mp4.kfhost-enc-*.partial|../long.mp4"
  "SIGHUP, MKV from a file|HUP|129|out.mkv|out.mkv.kfhost-enc-*.partial|../long.mp4"
  "SIGTERM, AVI from a file|TERM|143|out.avi|out.avi.kfhost-enc-*.partial|../long.mp4"
)
for c in "${signal_cases[@]}"; do
  IFS='|' read -r name signal want_status output glob source <<<"$c"
  e2e_clean
  echo "an earlier output" >"$output"
  if [ -n "$source" ]; then args=("$source" --filters none -y --snapshots none -o "$output")
  else args=(--clip --frames 2999 --filters none -y --snapshots none -o "$output"); fi
  [ "$output" = out.avi ] || args+=(--preset ultrafast)
  bash "$encode" wine "$kfhost" -- "${args[@]}" >signal.log 2>&1 &
  pid=$!
  # shellcheck disable=SC2086 # $glob: a pattern, for ls to match
  for _ in $(seq 300); do ls $glob >/dev/null 2>&1 && break; sleep 0.1; done
  sleep 0.5
  kill -"$signal" $pid
  sent=$SECONDS
  wait $pid; status=$?
  took="$((SECONDS - sent)) s after the signal"
  [ "$status" -eq "$want_status" ] || fail "$name: exit status $status, not $want_status, $took: $(cat signal.log)"
  grep -q "kfhost: interrupted" signal.log || fail "$name: message, $took: $(cat signal.log)"
  # kfhost and the encoder of this run: working in this folder (other tests may run the same).
  left=$(for d in /proc/[0-9]*; do
           [ "$(readlink "$d/cwd" 2>/dev/null)" = "$PWD" ] && tr '\0' ' ' <"$d/cmdline" 2>/dev/null && echo
         done | grep -e "[k]fhost.exe --[a-z]" -e "^ffmpeg ")
  [ -z "$left" ] || fail "$name: still running when the run ended, $took: $left"
  rm -f signal.log
  [ "$(e2e_files)" = "in.mp4 odd.avi $output" ] || fail "$name: left $(e2e_files)"
  [ "$(cat "$output")" = "an earlier output" ] || fail "$name: the earlier $output was changed"
done
# SIGKILL of the script itself (no trap runs): nothing it started outlives it, and neither its
# temporary file, its snapshots' folder nor its scratch folder stays.
e2e_clean
echo "an earlier output" >out.mp4
bash "$encode" wine "$kfhost" -- --clip --frames 2999 --filters none -y -o out.mp4 --preset ultrafast >kill.log 2>&1 &
pid=$!
for _ in $(seq 300); do ls out.mp4.kfhost-enc-*.partial >/dev/null 2>&1 && break; sleep 0.1; done
sleep 0.5
kill -KILL $pid
wait $pid 2>/dev/null
for _ in $(seq 50); do
  left=$(for d in /proc/[0-9]*; do
           [ "$(readlink "$d/cwd" 2>/dev/null)" = "$PWD" ] && tr '\0' ' ' <"$d/cmdline" 2>/dev/null && echo
         done | grep -e "[k]fhost.exe --" -e "^ffmpeg ")
  # shellcheck disable=SC2010 # any name that holds it, hidden ones too
  [ -z "$left" ] && ! ls -d "${TMPDIR:-/tmp}/kfhost-run-$pid-"* >/dev/null 2>&1 && [ "$(ls -A . | grep -c kfhost)" = 0 ] && break
  sleep 0.2
done
[ -z "$left" ] || fail "SIGKILL: still running 10 s after: $left"
rm -f kill.log
ls -d "${TMPDIR:-/tmp}/kfhost-run-$pid-"* >/dev/null 2>&1 && fail "SIGKILL: left its scratch folder: $(ls -d "${TMPDIR:-/tmp}/kfhost-run-$pid-"*)"
# shellcheck disable=SC2012 # the test's own plain names
[ "$(ls -A | tr '\n' ' ')" = "in.mp4 odd.avi out.mp4 " ] || fail "SIGKILL: left $(ls -A)"
[ "$(cat out.mp4)" = "an earlier output" ] || fail "SIGKILL: the earlier out.mp4 was changed"
cd .. || exit 1

# A full disk: a 256 KiB file system of its own holding an earlier output; the encoder, told to
# keep every bit (--crf 0), fills it. Status 7, "the disk is full", the earlier output intact
# and nothing else left.
mkdir -p "$full"
if [ "$(id -u)" -eq 0 ] && mount -t tmpfs -o size=256k kf-full "$full" 2>/dev/null; then
  echo "an earlier output" >"$full/out.mp4"
  # shellcheck disable=SC2086 # $fast: options, one word each
  out=$(encode_run --clip --frames 300 --crf 0 $fast -y -o "$full/out.mp4" 2>&1); status=$?
  [ $status -eq 7 ] || fail "full disk: exit status $status, not 7: $out"
  grep -q "cannot write .*out.mp4: the disk is full" <<<"$out" || fail "full disk: message: $out"
  [ "$(ls "$full")" = out.mp4 ] || fail "full disk: left $(ls "$full")"
  [ "$(cat "$full/out.mp4")" = "an earlier output" ] || fail "full disk: the earlier output was changed"
  umount "$full"
else
  echo "end_to_end_encode: not root or no tmpfs: the full-disk case is not run"
fi

echo "end_to_end_encode: all passed"
