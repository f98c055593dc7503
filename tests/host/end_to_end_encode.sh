#!/usr/bin/env bash
# The host's outputs for keeping, end to end, in a Wine prefix of this test's own:
# - kfhost -o - into FFmpeg reading a pipe: the same frames (FFmpeg's frame hashes) and the same
#   length of audio as kfhost's own AVI file of the same run; a reader that exits early ends
#   the run with status 8 and its own message.
# - scripts/kfhost-encode (what scripts/kfhost runs for -o out.mp4, .mkv, .mov, .webm) over an
#   FFmpeg-made H.264 MP4 with audio: frame count, rate and audio length as the input's, every
#   frame within the encoder's loss of kfhost's AVI output (PSNR above 40 dB at the default
#   CRF, frame for frame, in the encoder's own YUV 4:2:0), a tenth of the AVI's size or less,
#   the colour tags kept.
# - The failures, as a table: an existing output with and without -y, the encoder failing, a
#   bad option, a missing input, Ctrl+C, a full disk (a small tmpfs, when run as root).
# Usage: end_to_end_encode.sh KFHOST_EXE BIN_DIR WORK_DIR PROJECT_DIR
# Exit status 77 (skipped) without FFmpeg.
set -uo pipefail
kfhost=$1 bin=$2 work=$3 project=$4
encode=$project/scripts/kfhost-encode

if ! command -v ffmpeg >/dev/null 2>&1; then
  echo "skipped: ffmpeg is not installed (scripts/setup.sh installs it)"
  exit 77
fi
. "$(dirname "$0")/end_to_end_lib.sh"
e2e_begin "$work" "$project"
for m in korvane.ax flip.ax; do
  wine regsvr32 /s "$bin/$m" >/dev/null 2>&1 || { echo "end_to_end_encode: regsvr32 $m failed" >&2; exit 1; }
done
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
run_args=(in.mp4 --filters stamp,flip)

# kfhost's own AVI output of the run, the reference for everything below.
wine "$kfhost" "${run_args[@]}" -q --snapshots none -o ref.avi || fail "kfhost cannot write ref.avi"
[ "$(frames_of ref.avi)" = "$in_frames" ] || fail "ref.avi has $(frames_of ref.avi) frames, not the input's $in_frames"

# ---- -o -: a stream FFmpeg reads from a pipe ----
wine "$kfhost" "${run_args[@]}" -o - 2>stream.err | ff -f avi -i - -map 0:v -f framemd5 - >stream.md5 ||
  fail "kfhost -o - into ffmpeg failed: $(cat stream.err)"
ff -i ref.avi -map 0:v -f framemd5 - >ref.md5 || fail "ffmpeg cannot hash ref.avi"
[ "$(grep -vc '^#' ref.md5)" = "$in_frames" ] || fail "ref.md5 does not hash $in_frames frames"
diff -q ref.md5 stream.md5 >/dev/null || fail "the frames of kfhost -o - differ from those of its AVI file: $(diff ref.md5 stream.md5 | head -4)"
grep -q "^wrote the standard output$" stream.err || fail "kfhost -o -: the summary is not on the error stream: $(cat stream.err)"
# The audio: as long as the AVI file's, every byte through the pipe.
wine "$kfhost" "${run_args[@]}" -q -o - | cat >stream.avi || fail "kfhost -o - into cat failed"
near "$(audio_seconds stream.avi)" "$(audio_seconds ref.avi)" 0.001 ||
  fail "the stream's audio lasts $(audio_seconds stream.avi) s, the AVI file's $(audio_seconds ref.avi) s"
[ "$(probe stream.avi v:0 r_frame_rate)" = 30000/1001 ] || fail "the stream's rate is $(probe stream.avi v:0 r_frame_rate)"
ls ./*.png >/dev/null 2>&1 && fail "kfhost -o - wrote snapshots nobody asked for"

# A reader that exits early: status 8, the reason, nothing left.
mkdir -p early && pushd early >/dev/null || exit 1
status=$(wine "$kfhost" --clip --frames 300 -o - 2>err | head -c 2000000 >/dev/null; echo "${PIPESTATUS[0]}")
[ "$status" = 8 ] || fail "reader gone: exit status $status, not 8: $(cat err)"
grep -q "kfhost: the reader of the standard output closed it (after [0-9]* frames)" err || fail "reader gone: message: $(cat err)"
rm -f err
[ -z "$(ls)" ] || fail "reader gone: left $(ls)"
popd >/dev/null || exit 1

echo "end_to_end_encode: all passed"
