#!/usr/bin/env bash
# kfhost's main path on the inputs that the system's decoders got wrong, one case a run, each
# a CTest case of its own (host_pipeline.NAME): FFmpeg makes a small input, scripts/kfhost's
# pipeline (FFmpeg decodes, kfhost filters under Wine, FFmpeg writes) runs on it, and the
# output is checked against FFmpeg's own decoding of the input: PSNR with the stamp's band
# cropped, frame counts and times, audio channels, field order, subtitles and chapters, or
# the refusal's status and reason with nothing written.
# Usage: pipeline.sh KFHOST_EXE PREFIX WORK_DIR PROJECT_DIR CASE; PREFIX is a Wine prefix with
# the modules registered (the end-to-end test's, which its part "setup" makes). Exit status 77
# (skipped) without FFmpeg. A case that passes leaves nothing in WORK_DIR.
set -uo pipefail
kfhost=$1 prefix=$2 work=$3 project=$4 case=$5
command -v ffmpeg >/dev/null 2>&1 || { echo "skipped: ffmpeg is not installed"; exit 77; }
export WINEPREFIX=$prefix WINEDEBUG=-all
fail() { echo "pipeline $case: $*" >&2; exit 1; }
rm -rf "${work:?}/$case" && mkdir -p "$work/$case" && cd "$work/$case" || exit 1
ff() { ffmpeg -nostdin -hide_banner -loglevel error "$@"; }
probe() { ffprobe -v error -select_streams "$2" -show_entries "$3" -of csv=p=0 "$1"; }
frames_of() { ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$1"; }
# kfhost's run as scripts/kfhost makes it.
run() { bash "$project/scripts/kfhost-encode" "$project/scripts/kfhost-wine" "$kfhost" -- "$@"; }
# The lowest PSNR of OUT's frames against FFmpeg's own decoding of IN, both as RGB, the bottom
# tenth (the stamp's band) cropped; MATRIX: the one to read IN with when it says none (FFmpeg
# takes BT.601; players take BT.709 from 720 lines up, and so does kfhost).
lowest_psnr() {
  ffmpeg -nostdin -hide_banner -i "$1" -i "$2" -lavfi \
    "[0:v]format=rgb24,crop=iw:ih*9/10:0:0[a];[1:v]scale=in_color_matrix=${3:-auto},format=rgb24,crop=iw:ih*9/10:0:0[b];[a][b]psnr=stats_file=psnr.log" -f null - >/dev/null 2>&1 ||
    fail "ffmpeg cannot compare $1 with $2"
  awk '{ for (i = 1; i <= NF; i++) if ($i ~ /^psnr_avg:/) { v = substr($i, 10); if (v == "inf") v = 99; if (min == "" || v + 0 < min) min = v + 0 } }
       END { print min == "" ? 0 : min }' psnr.log
}
above() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a + 0 > b + 0) }' || fail "$3: $1 is not above $2"; }
expect() {  # expect STATUS ARGS...: runs kfhost; its messages in $said
  local want=$1; shift
  said=$(run "$@" 2>&1); status=$?
  [ "$status" -eq "$want" ] || fail "exit status $status, not $want: $said"
}
has() { grep -qF -- "$1" <<<"$said" || fail "no \"$1\" in: $said"; }
lacks() { grep -qF -- "$1" <<<"$said" && fail "\"$1\" in: $said"; return 0; }

case $case in
  untagged-sd-colours)
    # Untagged SD H.264: the colours are FFmpeg's (its BT.601 reading), in the AVI and in the MP4.
    ff -f lavfi -i smptebars=size=800x600:rate=25 -t 1 -c:v libx264 -pix_fmt yuv420p -y in.mp4 || fail "cannot make in.mp4"
    expect 0 in.mp4 --filters none -o out.avi --snapshots none
    above "$(lowest_psnr out.avi in.mp4)" 45 "out.avi against FFmpeg's decoding"
    expect 0 in.mp4 --filters none -o out.mp4 --snapshots none
    above "$(lowest_psnr out.mp4 in.mp4)" 38 "out.mp4 against FFmpeg's decoding"
    [ "$(probe out.mp4 v:0 stream=color_space)" = smpte170m ] || fail "out.mp4 is tagged $(probe out.mp4 v:0 stream=color_space)" ;;
  full-range)
    # Full-range and limited-range inputs keep their levels; the output says its range.
    for r in pc tv; do
      ff -f lavfi -i smptebars=size=640x480:rate=25 -t 1 -c:v libx264 -pix_fmt yuv420p -color_range $r -colorspace bt709 -y in-$r.mp4 || fail "cannot make in-$r.mp4"
      expect 0 in-$r.mp4 --filters none -o out-$r.avi --snapshots none
      above "$(lowest_psnr out-$r.avi in-$r.mp4)" 45 "out-$r.avi"
      expect 0 in-$r.mp4 --filters flip -o out-$r.mp4 --snapshots none
      [ "$(probe out-$r.mp4 v:0 stream=color_range)" = $r ] || fail "out-$r.mp4 has range $(probe out-$r.mp4 v:0 stream=color_range)"
      above "$(ffmpeg -nostdin -hide_banner -i out-$r.mp4 -i in-$r.mp4 -lavfi "[1:v]hflip[m];[0:v][m]psnr" -f null - 2>&1 | sed -n 's/.*average:\([0-9.inf]*\).*/\1/p' | sed 's/inf/99/')" 35 "out-$r.mp4's levels"
    done ;;
  interlaced-h264)
    # 1080i-like H.264, top field first: woven frames at the frame rate, the field modes on
    # real fields, the field order kept.
    ff -f lavfi -i testsrc2=size=704x576:rate=25 -t 1 -vf setfield=tff -c:v libx264 -flags +ildct+ilme -pix_fmt yuv420p -y in.mkv || fail "cannot make in.mkv"
    expect 0 in.mkv --filters flip --flip-mode fields-vertical -o out.avi --snapshots none
    has "interlaced (top field first)"
    [ "$(frames_of out.avi)" = 25 ] || fail "out.avi has $(frames_of out.avi) frames, not 25"
    # Each field of FFmpeg's frames turned over within itself: the same flip done by FFmpeg.
    ff -i in.mkv -vf "format=rgb24,separatefields,vflip,weave=first_field=top" -f rawvideo -pix_fmt rgb24 -y want.rgb || fail "cannot model the flip"
    ff -i out.avi -f rawvideo -pix_fmt rgb24 -y got.rgb
    above "$(ffmpeg -nostdin -hide_banner -f rawvideo -pix_fmt rgb24 -s 704x576 -i got.rgb -f rawvideo -pix_fmt rgb24 -s 704x576 -i want.rgb -lavfi "[0:v]crop=iw:ih*9/10:0:0[a];[1:v]crop=iw:ih*9/10:0:0[b];[a][b]psnr" -f null - 2>&1 | sed -n 's/.*average:\([0-9.inf]*\).*/\1/p' | sed 's/inf/99/')" 45 "the fields flipped"
    expect 0 in.mkv --filters none -o out.mp4 --snapshots none
    [ "$(probe out.mp4 v:0 stream=field_order)" = tt ] || fail "out.mp4's field order is $(probe out.mp4 v:0 stream=field_order)"
    [ "$(frames_of out.mp4)" = 25 ] || fail "out.mp4 has $(frames_of out.mp4) frames" ;;
  two-audio-tracks)
    # The second audio track is the default: it is taken (in MP4 and Matroska), and a note says so;
    # --audio-stream 1 takes the first.
    for c in mkv mp4; do
      ff -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 \
        -f lavfi -i "sine=frequency=1000:sample_rate=48000,pan=stereo|c0=c0|c1=c0" -t 1 -map 0:v -map 1:a -map 2:a \
        -c:v libx264 -pix_fmt yuv420p -c:a aac -disposition:a:0 0 -disposition:a:1 default -y in.$c || fail "cannot make in.$c"
      expect 0 in.$c -o out-$c.mkv --snapshots none
      has "has 2 audio streams; stream 2 is taken (the default"
      [ "$(probe out-$c.mkv a stream=channels)" = 2 ] || fail "out-$c.mkv: audio of $(probe out-$c.mkv a stream=channels) channels, not the default track's 2"
      expect 0 in.$c --audio-stream 1 -o first-$c.avi --snapshots none
      [ "$(probe first-$c.avi a stream=channels)" = 1 ] || fail "first-$c.avi: not the first track"
    done ;;
  damaged-mkv)
    # 4 KB of noise in the middle of a Matroska file: status 6 with FFmpeg's reason, nothing
    # written; with --accept-partial what FFmpeg decodes of it.
    ff -f lavfi -i testsrc2=size=320x240:rate=25 -t 2 -c:v libx264 -pix_fmt yuv420p -y whole.mkv || fail "cannot make whole.mkv"
    size=$(stat -c %s whole.mkv); cp whole.mkv in.mkv
    ff -f lavfi -i anoisesrc=seed=7:sample_rate=48000 -t 1 -f u8 -ac 1 - 2>/dev/null | head -c 4096 | dd of=in.mkv bs=1 seek=$((size / 2)) conv=notrunc status=none
    head -c $((size * 6 / 10)) whole.mkv >cut.mkv
    for f in in.mkv cut.mkv; do
      rm -f out*
      expect 6 $f -o out.mp4
      has "is damaged or cut short (FFmpeg: "; has "nothing was written"
      [ -z "$(ls out* 2>/dev/null)" ] || fail "$f: left $(ls out*)"
      expect 0 $f --accept-partial -o out.avi -y
      has "written as far as it goes"
      [ "$(frames_of out.avi)" -lt 50 ] || fail "$f: all 50 frames from a damaged file"
    done
    # A TimecodeScale of 0, which FFmpeg reads as the default scale: every frame, at its rate.
    perl -0777 -ne '$i = index($_, "\x2a\xd7\xb1"); $n = ord(substr($_, $i + 3, 1)) & 0x7f;
      substr($_, $i + 4, $n) = "\0" x $n; print' whole.mkv >scale0.mkv || fail "cannot make scale0.mkv"
    rm -f out*
    expect 0 scale0.mkv -o out.mp4 --snapshots none
    # shellcheck disable=SC2015 # fails when either fails
    [ "$(frames_of out.mp4)" = 50 ] && [ "$(probe out.mp4 v:0 stream=r_frame_rate)" = 25/1 ] ||
      fail "scale0.mkv: $(frames_of out.mp4) frames at $(probe out.mp4 v:0 stream=r_frame_rate), not 50 at 25/1" ;;
  vfr-mkv)
    # A variable-rate Matroska file: every frame once, at its own time.
    ff -f lavfi -i "testsrc2=size=320x240:rate=30,setpts='if(lt(N,30),N/30/TB,(1+(N-30)/10)/TB)'" -t 3 -fps_mode vfr -c:v libx264 -pix_fmt yuv420p -y in.mkv || fail "cannot make in.mkv"
    expect 0 in.mkv -o out.mkv --snapshots none
    [ "$(frames_of out.mkv)" = "$(frames_of in.mkv)" ] || fail "out.mkv has $(frames_of out.mkv) frames, the input $(frames_of in.mkv)"
    paste <(ffprobe -v error -show_entries frame=pts_time -of csv=p=0 in.mkv) <(ffprobe -v error -show_entries frame=pts_time -of csv=p=0 out.mkv) |
      awk 'NR == 1 { a0 = $1; b0 = $2 } { d = ($1 - a0) - ($2 - b0); if (d < 0) d = -d; if (d > 0.0011) { print; exit 1 } }' || fail "a frame off its time" ;;
  no-false-notes)
    # A constant-rate piece, a DV AVI: no note that the rate varies; the piece is the frames of its time.
    ff -f lavfi -i testsrc2=size=320x240:rate=25 -t 5 -c:v libx264 -pix_fmt yuv420p -y in.mp4 || fail "cannot make in.mp4"
    expect 0 in.mp4 --start 2 --duration 1 -o piece.mp4 --snapshots none
    lacks "varies"
    [ "$(frames_of piece.mp4)" = 25 ] || fail "piece.mp4 has $(frames_of piece.mp4) frames, not 25"
    ff -f lavfi -i testsrc2=size=720x576:rate=25 -t 1 -c:v dvvideo -pix_fmt yuv420p -y dv.avi || fail "cannot make dv.avi"
    expect 0 dv.avi -o dv-out.avi --snapshots none
    lacks "varies"
    [ "$(frames_of dv-out.avi)" = 25 ] || fail "dv-out.avi has $(frames_of dv-out.avi) frames"
    # A constant-rate Matroska file with AAC audio, whose video begins a few milliseconds in and
    # whose stream says no duration: no note that the rate varies, the rate kept, the middle
    # snapshot from the file's duration.
    ff -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 \
      -c:v libx264 -pix_fmt yuv420p -c:a aac -y aac.mkv || fail "cannot make aac.mkv"
    expect 0 aac.mkv -o aac-out.mp4
    lacks "varies"; lacks "does not say its length"
    [ -f aac-out.mp4-frame26.png ] || fail "no middle snapshot: $(ls)"
    # shellcheck disable=SC2015 # fails when either fails
    [ "$(frames_of aac-out.mp4)" = 50 ] && [ "$(probe aac-out.mp4 v:0 stream=avg_frame_rate)" = 25/1 ] ||
      fail "aac-out.mp4: $(frames_of aac-out.mp4) frames at $(probe aac-out.mp4 v:0 stream=avg_frame_rate), not 50 at 25/1" ;;
  subtitles-chapters)
    # Subtitles and chapters go from the input to a Matroska output; an AVI output says it cannot keep them.
    printf '1\n00:00:00,000 --> 00:00:01,000\nhello\n' >in.srt
    printf ';FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=one\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=two\n' >chapters.txt
    ff -f lavfi -i testsrc2=size=320x240:rate=25 -i in.srt -i chapters.txt -t 2 -map 0:v -map 1 -map_chapters 2 -c:v libx264 -pix_fmt yuv420p -c:s srt -y in.mkv || fail "cannot make in.mkv"
    expect 0 in.mkv -o out.mkv --snapshots none
    [ "$(probe out.mkv s stream=codec_name)" = subrip ] || fail "out.mkv has no subtitles"
    [ "$(ffprobe -v error -show_chapters -of csv=p=0 out.mkv | wc -l)" = 2 ] || fail "out.mkv has not the 2 chapters"
    expect 0 in.mkv -o out.avi --snapshots none
    has "the subtitles (subrip) of in.mkv are not kept"; has "the chapters of in.mkv are not kept" ;;
  hevc-4k)
    # 4K HEVC, 10-bit, through the default build: every frame, right colours.
    ff -f lavfi -i testsrc2=size=3840x2160:rate=25 -t 0.4 -c:v libx265 -preset ultrafast -pix_fmt yuv420p10le -tag:v hvc1 -x265-params log-level=error -y in.mp4 || fail "cannot make in.mp4"
    expect 0 in.mp4 --filters none -o out.mp4 --snapshots none --preset ultrafast
    [ "$(frames_of out.mp4)" = 10 ] || fail "out.mp4 has $(frames_of out.mp4) frames, not 10"
    above "$(lowest_psnr out.mp4 in.mp4 bt709)" 35 "out.mp4 against FFmpeg's decoding" ;;
  names-and-links)
    # Two outputs of one input keep their snapshots apart; a hard link to the input is no output.
    ff -f lavfi -i testsrc2=size=320x240:rate=25 -t 1 -c:v libx264 -pix_fmt yuv420p -y in.mp4 || fail "cannot make in.mp4"
    expect 0 in.mp4 -o a.avi
    expect 0 in.mp4 -o a.mp4
    for f in a-frame1.png a.mp4-frame1.png a.mp4-frame25.png; do [ -f $f ] || fail "no $f: $(ls)"; done
    ln in.mp4 hard.mp4
    for out in hard.mp4 hard.avi; do
      [ $out = hard.avi ] && { rm hard.mp4; ln in.mp4 hard.avi; }
      expect 2 in.mp4 -y -o $out
      has "would overwrite the input"
    done
    cmp -s in.mp4 hard.avi || fail "the input was changed" ;;
  stream-and-mov)
    # -o - is kfhost's AVI stream with the input's audio as PCM; .mov is H.264 and AAC.
    ff -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest -y in.mp4 ||
      fail "cannot make in.mp4"
    run in.mp4 -q --filters none -o - 2>err >stream.avi || fail "-o -: exit status $?: $(cat err)"
    [ "$(probe stream.avi v:0 stream=codec_name),$(probe stream.avi a:0 stream=codec_name)" = rawvideo,pcm_s16le ] ||
      fail "-o - is not RGB frames and PCM audio"
    [ "$(frames_of stream.avi)" = 25 ] || fail "-o - has $(frames_of stream.avi) frames"
    above "$(lowest_psnr stream.avi in.mp4)" 45 "-o - against FFmpeg's decoding"
    expect 0 in.mp4 -o out.mov --snapshots none
    [ "$(probe out.mov v:0 stream=codec_name),$(probe out.mov a:0 stream=codec_name)" = h264,aac ] || fail "out.mov is not H.264 and AAC" ;;
  *) fail "no such case" ;;
esac
cd "$work" && rm -rf "${work:?}/$case"
echo "pipeline $case: passed"
