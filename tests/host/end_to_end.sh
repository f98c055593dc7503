#!/usr/bin/env bash
# The host end to end, as a user runs kfhost.exe itself (the system's splitters and decoders, as on
# Windows), one part a run: each part is a CTest case of its own (host_e2e.PART; `ctest -R
# host_e2e.vfr_mp4`), in a folder of its own, in a Wine prefix the parts share, which the part
# "setup" makes (registering the modules after the case of their not being registered) together
# with the inputs, all made by FFmpeg:
# - chains_rgb, chains_mjpeg, chains_yuy2, chains_h264: an RGB24 AVI (rows padded to four bytes),
#   an MJPEG AVI, a YUV (YUY2) AVI and an H.264 MP4 with AAC audio through the real modules;
#   FFmpeg decodes every output independently and end_to_end_check compares. The RGB24 file's
#   frames are checked against FFmpeg's own decoding of the input; the decoded inputs' against
#   kfhost's --filters none output (the system's own decoded frames): flips exactly, the stamp
#   only in its band. The MP4's audio must come out as PCM with the input's length.
# - one part for each row of the table of the inputs people have (below; the part is the row's
#   name in lower case, "_" for what is not a letter or a digit);
# - odd_names, links, failures, interrupt, full_disk: names Windows cannot spell, an output that
#   is the input, the failures a user meets (an existing output with and without -y, a user's
#   own .partial file, a cut-short input), Ctrl+C, a full disk (a small tmpfs, when this runs as
#   root); each with its exit status, its message and the files left afterwards.
# Usage: end_to_end.sh KFHOST_EXE CHECK_EXE BIN_DIR WORK_DIR PROJECT_DIR PART
#        end_to_end.sh --list (the parts, one a line)
# Exit status 77 (skipped) without FFmpeg. KF_LONG_TESTS=1 adds a part "long": an output past 4 GiB.
set -uo pipefail

# The table of inputs: name | input | kfhost arguments | exit status | pieces of the message
# (";" between them) | what the output must be ("-": nothing written). The output is checked
# as in expect_output below. Where GStreamer's "bad" plugins are installed (the project does
# not install them) MPEG-TS and AV1 are taken; elsewhere refused with the package named.
input_table() {
  # MPEG-TS, and AV1: GStreamer's demuxer for the one and decoder for the other are in its "bad"
  # plugins, which the project does not install; where they are there, the file is taken.
  case $(file -b "$kfhost") in
    *x86-64*) arch=amd64 gst=/usr/lib/x86_64-linux-gnu/gstreamer-1.0 ;;
    *) arch=i386 gst=/usr/lib/i386-linux-gnu/gstreamer-1.0 ;;
  esac
  ts_case="MPEG-TS|h264.ts||4|MPEG-TS;gstreamer1.0-plugins-bad:$arch|-"
  [ -f "$gst/libgstmpegtsdemux.so" ] && ts_case="MPEG-TS|h264.ts|-q|0||frames=50 rate=25/1"
  av1_case="AV1 in MP4|av1.mp4||4|no decoder for AV1 video;gstreamer1.0-plugins-bad:$arch|-"
  [ -f "$gst/libgstaom.so" ] && av1_case="AV1 in MP4|av1.mp4|-q|0||frames=10 rate=25/1"
  input_cases=(
    "variable rate|vfr.mp4|-q|0||frames=88 rate=30/1 size=320x240 seconds=2.933 audio=1:-:3.0 middle"
    "variable rate, the note|vfr.mp4||0|38 frames repeated and 0 frames left out|frames=88"
    "5.1 PCM in AVI|pcm51.avi|-q|0||frames=50 rate=25/1 audio=6:5.1:2.0"
    "5.1 AAC in MP4|aac51.mp4||0|audio kept (48000 Hz 5.1|frames=50 audio=6:5.1:2.0"
    "two video streams, MKV|two.mkv|--filters none|0|has 2 video streams; the first is taken|size=320x240 frames=50 like=two.mkv"
    "two video streams, AVI|two.avi|--filters none|0|has 2 video streams; the first is taken|size=320x240 frames=50 like=two.avi"
    "the second video stream|two.mkv|--video-stream 2|0|has 2 video streams; stream 2 is taken|size=160x120 frames=50"
    "no such video stream|two.mkv|--video-stream 3|2|has 2 video streams|-"
    "cut-short MP4|cut.mp4||6|cut short;nothing was written|-"
    "damaged MP4|damaged.mp4||6|nothing was written|-"
    "cut-short MP4, --accept-partial|cut.mp4|--accept-partial|0|cut short|rate=30/1 fewer=90 middle"
    "cut-short FLV|cut.flv||6|its last tag runs past the end of the file;nothing was written|-"
    "cut-short Ogg|cut.ogg||6|its last page runs past the end of the file;nothing was written|-"
    "whole Ogg|whole.ogg|-q|0||frames=90 rate=30/1 audio=1:-:3.0"
    "turned 90|rot90.mp4|--filters none|0|turned upright|size=240x320 frames=30 like=rot90.mp4"
    "turned 270|rot270.mp4|--filters none|0|turned upright|size=240x320 frames=30 like=rot270.mp4"
    "turned, --no-autorotate|rot90.mp4|--filters none --no-autorotate|0||size=320x240 frames=30"
    "interlaced MPEG-2|interlaced.mkv||0|interlaced|rate=50/1 seconds=2.0 size=720x576"
    "interlaced, a field mode|interlaced.mkv|--filters flip --flip-mode fields-vertical|4|fields-vertical;interlaced|-"
    "$ts_case"
    "$av1_case"
    "a name with quote, colon and star|quote\"colon:star*.avi|-q|0||frames=6"
    "audio in step: AAC|burst-aac.mp4|--filters none -q|0||frames=75 audio=1:-:3.0"
    "audio in step: MP3|burst-mp3.mp4|--filters none -q|0||frames=75"
    "audio in step: PCM|burst-pcm.avi|--filters none -q|0||frames=75 audio=1:-:3.0"
    "variable rate from 5 s in, MKV|offset.mkv|--filters none|0|frame rate varies|frames=88 rate=30/1 audio=1:-:3.0 in-step"
    "noise named .mkv|noise.mkv||3|the system finds no video it can decode in noise.mkv|-"
  )
}
slug() { tr '[:upper:]' '[:lower:]' <<<"$1" | sed 's/[^a-z0-9]\{1,\}/_/g; s/^_//; s/_$//'; }

if [ "${1:-}" = --list ]; then
  kfhost=${2:-}
  echo setup; echo chains_rgb; echo chains_mjpeg; echo chains_yuy2; echo chains_h264
  input_table
  for c in "${input_cases[@]}"; do slug "${c%%|*}"; done
  echo odd_names; echo links; echo failures; echo interrupt; echo full_disk; echo long
  exit 0
fi
kfhost=$1 check=$2 bin=$3 work=$4 project=$5 part=$6

if ! command -v ffmpeg >/dev/null 2>&1; then
  echo "skipped: ffmpeg is not installed (scripts/setup.sh ffmpeg installs it)"
  exit 77
fi
for m in korvane.ax flip.ax; do
  [ -f "$bin/$m" ] || { echo "end_to_end: $bin/$m is missing" >&2; exit 1; }
done

. "$(dirname "$0")/end_to_end_lib.sh"
fail() { echo "end_to_end $part: $*" >&2; exit 1; }
. "$project/scripts/lib.sh"
ff() { ffmpeg -nostdin -hide_banner -loglevel error "$@"; }
decode() { ff -i "$1" -f rawvideo -pix_fmt bgr24 -y "$2"; }
probe() { ffprobe -v error -select_streams "$2" -show_entries "stream=$3" -of csv=p=0 "$1"; }
seconds() { ff -i "$1" -map 0:a -f s16le -ac 1 -ar 48000 - | wc -c | awk '{ print $1 / 96000 }'; }
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all
full=$work/full

# ---- setup: the prefix, the modules not registered and then registered, the inputs ----
if [ "$part" = setup ]; then
  umount "$full" 2>/dev/null
  rm -rf "$work/inputs"
  mkdir -p "$work/inputs" && cd "$work/inputs" || exit 1
  "$project/scripts/wine-prefix.sh" "$WINEPREFIX" || exit 1
  wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /d '' /f >/dev/null 2>&1
  width=322 height=240 frames=6
  ff -f lavfi -i "testsrc2=size=${width}x${height}:rate=25" -frames:v $frames -c:v rawvideo -pix_fmt bgr24 -y in.avi \
    || fail "ffmpeg cannot make in.avi"
  src="testsrc2=size=320x240:rate=25"
  ff -f lavfi -i "$src" -frames:v 8 -c:v mjpeg -q:v 3 -y mjpeg.avi || fail "ffmpeg cannot make mjpeg.avi"
  ff -f lavfi -i "$src" -frames:v 8 -c:v rawvideo -pix_fmt yuyv422 -vtag YUY2 -y yuy2.avi || fail "ffmpeg cannot make yuy2.avi"
  ff -f lavfi -i "testsrc2=size=320x240:rate=30000/1001" -f lavfi -i "sine=frequency=440:sample_rate=48000" \
    -t 1 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest -y h264.mp4 || fail "ffmpeg cannot make h264.mp4"
  # Not registered yet: named, status 5, nothing written.
  wine regsvr32 /s /u "$bin/korvane.ax" >/dev/null 2>&1
  wine regsvr32 /s /u "$bin/flip.ax" >/dev/null 2>&1
  out=$("${KF_WINE:-wine}" "$kfhost" in.avi --filters flip,stamp -o unregistered.avi 2>&1); status=$?
  [ $status -eq 5 ] || fail "unregistered module: exit status $status, not 5: $out"
  grep -q "is not registered: register it with regsvr32" <<<"$out" || fail "unregistered module: message: $out"
  ls unregistered* >/dev/null 2>&1 && fail "unregistered module: an output was left behind"

  for m in korvane.ax flip.ax; do
    wine regsvr32 /s "$bin/$m" >/dev/null 2>&1 || fail "regsvr32 $m failed"
  done
  mkdir -p table && cd table || exit 1
  sine="sine=frequency=440:sample_rate=48000"
  burst="aevalsrc=exprs='if(between(t\,1\,1.2)\,0.5*sin(2*PI*1000*t)\,0)':s=48000"
  ff -f lavfi -i "testsrc2=size=320x240:rate=30,setpts='if(lt(N,30),N/30/TB,(1+(N-30)/10)/TB)'" -f lavfi -i "$sine:duration=3" \
    -t 3 -fps_mode vfr -c:v libx264 -pix_fmt yuv420p -c:a aac -y vfr.mp4 || fail "ffmpeg cannot make vfr.mp4"
  surround="[1:a]pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0[a]"
  ff -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "$sine" -t 2 -filter_complex "$surround" -map 0:v -map "[a]" \
    -c:v mjpeg -c:a pcm_s16le -y pcm51.avi || fail "ffmpeg cannot make pcm51.avi"
  ff -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "$sine" -t 2 -filter_complex "$surround" -map 0:v -map "[a]" \
    -c:v libx264 -pix_fmt yuv420p -c:a aac -y aac51.mp4 || fail "ffmpeg cannot make aac51.mp4"
  # Two video streams: H.264 in Matroska (its pictures predicted from the first key frame, so a
  # stream passed without its first key frame decodes to garbage), MJPEG in AVI.
  for c in mkv avi; do
    codec=(-c:v mjpeg)
    [ $c = mkv ] && codec=(-c:v libx264 -pix_fmt yuv420p)
    ff -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i smptebars=size=160x120:rate=25 -t 2 -map 0:v -map 1:v \
      "${codec[@]}" -y two.$c || fail "ffmpeg cannot make two.$c"
  done
  ff -f lavfi -i testsrc2=size=320x240:rate=30 -f lavfi -i "$sine" -t 3 -c:v libx264 -pix_fmt yuv420p -c:a aac \
    -movflags +faststart -y whole.mp4 || fail "ffmpeg cannot make whole.mp4"
  size=$(stat -c %s whole.mp4)
  head -c $(( size * 60 / 100 )) whole.mp4 >cut.mp4
  cp whole.mp4 damaged.mp4
  # The middle fifth overwritten with noise, the same on every run.
  ff -f lavfi -i anoisesrc=seed=7:sample_rate=48000 -t 10 -f u8 -ac 1 - | head -c $(( size / 5 )) |
    dd of=damaged.mp4 bs=1 seek=$(( size * 2 / 5 )) conv=notrunc status=none
  ff -f lavfi -i testsrc2=size=320x240:rate=30 -t 1 -c:v libx264 -pix_fmt yuv420p -y upright.mp4 || fail "ffmpeg cannot make upright.mp4"
  for r in 90 270; do
    ff -i upright.mp4 -c copy -metadata:s:v:0 rotate=$r -y rot$r.mp4 || fail "ffmpeg cannot make rot$r.mp4"
  done
  ff -f lavfi -i testsrc2=size=720x576:rate=25 -t 2 -c:v mpeg2video -flags +ilme+ildct -top 1 -b:v 8M -y interlaced.mkv \
    || fail "ffmpeg cannot make interlaced.mkv"
  ff -f lavfi -i testsrc2=size=320x240:rate=25 -t 2 -c:v libx264 -pix_fmt yuv420p -y h264.ts || fail "ffmpeg cannot make h264.ts"
  ff -f lavfi -i testsrc2=size=160x120:rate=25 -t 0.4 -c:v libaom-av1 -cpu-used 8 -y av1.mp4 || fail "ffmpeg cannot make av1.mp4"
  ff -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "$burst" -t 3 -c:v libx264 -pix_fmt yuv420p -c:a aac -y burst-aac.mp4 \
    || fail "ffmpeg cannot make burst-aac.mp4"
  ff -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "$burst" -t 3 -c:v libx264 -pix_fmt yuv420p -c:a libmp3lame -y burst-mp3.mp4 \
    || fail "ffmpeg cannot make burst-mp3.mp4"
  ff -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "$burst" -t 3 -c:v mjpeg -c:a pcm_s16le -y burst-pcm.avi \
    || fail "ffmpeg cannot make burst-pcm.avi"
  cp ../in.avi 'quote"colon:star*.avi'
  # Variable rate in Matroska, its times beginning 5 s in (-output_ts_offset): a white frame and
  # a burst at 1 s into the streams.
  ff -f lavfi -i "color=black:size=160x120:rate=30,drawbox=color=white:t=fill:enable='between(t,1,1.01)',setpts='if(lt(N,45),N/30/TB,(1.5+(N-45)/10)/TB)'" \
    -f lavfi -i "$burst" -t 3 -fps_mode vfr -c:v libx264 -pix_fmt yuv420p -c:a aac -output_ts_offset 5 -y offset.mkv \
    || fail "ffmpeg cannot make offset.mkv"
  # FLV and Ogg files cut short: they say no size of their own, but end inside a tag or a page.
  for c in flv ogg; do
    codec=(-c:v flv -c:a libmp3lame -ar 44100)
    [ $c = ogg ] && codec=(-c:v libtheora -c:a libvorbis)
    ff -f lavfi -i testsrc2=size=320x240:rate=30 -f lavfi -i "$sine" -t 3 "${codec[@]}" -y whole.$c || fail "ffmpeg cannot make whole.$c"
    head -c $(( $(stat -c %s whole.$c) * 60 / 100 )) whole.$c >cut.$c
  done
  # Bytes that are no video at all under a video's name: the system's own GStreamer complains
  # about them (GStreamer-CRITICAL lines), into the log, not among kfhost's messages.
  ff -f lavfi -i anoisesrc=seed=11:sample_rate=48000 -t 3 -f u8 -ac 1 - 2>/dev/null | head -c 100000 >noise.mkv
  ln -sf h264.ts linked.ts
  ln -sf pcm51.avi linked.avi
  ln -f pcm51.avi hardlinked.avi

  # Its wineserver and services end here, so that none holds this test's output open while
  # the other parts run.
  wineserver -k 2>/dev/null
  echo "end_to_end setup: done"
  exit 0
fi

# Every other part: the inputs in a folder of its own, as hard links (no part changes an input;
# the symbolic links among them stay links).
[ -d "$work/inputs/table" ] || fail "no inputs: the part \"setup\" runs first"
rm -rf "${work:?}/$part" && mkdir -p "$work/$part" && cd "$work/$part" || exit 1
cp -al "$work/inputs/." . || fail "cannot copy the inputs"

# One set of cases over one input, in a folder of its own, checked by end_to_end_check.
# Usage: run_set NAME INPUT REFERENCE CASE...; REFERENCE is "ffmpeg" (FFmpeg decodes the input)
# or "none" (kfhost's --filters none output); a CASE is "name|kfhost arguments|chain".
run_set() {
  local set=$1 input=$2 reference=$3; shift 3
  # shellcheck disable=SC2015 # fails when either fails
  mkdir -p "$set" && pushd "$set" >/dev/null || fail "no folder $set"
  if [ "$reference" = ffmpeg ]; then
    decode "../$input" in.bgr || fail "ffmpeg cannot decode $input"
  else
    "${KF_WINE:-wine}" "$kfhost" "../$input" --filters none --snapshots none -q -o none.avi || fail "kfhost failed on $input with no filter"
    decode none.avi in.bgr || fail "ffmpeg cannot decode the none output of $input"
  fi
  local w h n
  read -r w h < <(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x "../$input" | tr x ' ')
  n=$(( $(stat -c %s in.bgr) / (3 * w * h) ))
  [ "$n" -gt 0 ] || fail "$set: no frames decoded"
  echo "size $w $h $n" >cases.txt
  local c name args chain
  for c in "$@"; do
    IFS='|' read -r name args chain <<<"$c"
    # shellcheck disable=SC2086
    "${KF_WINE:-wine}" "$kfhost" "../$input" $args -q -o "$name.avi" || fail "kfhost failed on $set/$name ($args)"
    decode "$name.avi" "$name.bgr" || fail "ffmpeg cannot decode $set/$name.avi"
    echo "case $name $chain" >>cases.txt
  done
  # The default snapshots of the first case: first, middle and last.
  name=${1%%|*}
  local k
  for k in 1 $(( (n + 1) / 2 )) "$n"; do
    [ -f "$name-frame$k.png" ] || fail "$set/$name-frame$k.png is missing"
    decode "$name-frame$k.png" "$name-frame$k.png.bgr" || fail "ffmpeg cannot decode $set/$name-frame$k.png"
    echo "snapshot $name $k" >>cases.txt
  done
  popd >/dev/null || exit 1
}

# What the parts below check of an output (odd_names, links and the rows of the table).
# The time of the first sample louder than a quarter of full scale, in ms, of FILE's audio.
onset() {
  ff -i "$1" -map 0:a -ac 1 -ar 48000 -f s16le - 2>/dev/null | od -An -v -td2 -w2 |
    awk '{ if ($1 > 8192 || $1 < -8192) { printf "%.2f\n", (NR - 1) / 48; exit } }'
}
within() { awk -v a="$1" -v b="$2" -v d="$3" 'BEGIN { x = a - b; if (x < 0) x = -x; exit !(x <= d) }'; }
# expect_output NAME OUTPUT CHECK...: the output as the row says.
expect_output() {
  local name=$1 out=$2 check w h rate frames
  shift 2
  rate=$(probe "$out" v:0 r_frame_rate)
  frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$out")
  for check in "$@"; do
    case $check in
      frames=*) [ "$frames" = "${check#frames=}" ] || fail "$name: $frames frames, not ${check#frames=}" ;;
      rate=*) [ "$rate" = "${check#rate=}" ] || fail "$name: the rate is $rate, not ${check#rate=}" ;;
      size=*) [ "$(probe "$out" v:0 width,height | tr , x)" = "${check#size=}" ] \
                || fail "$name: the size is $(probe "$out" v:0 width,height | tr , x), not ${check#size=}" ;;
      seconds=*)
        local s
        s=$(awk -v n="$frames" -v r="$rate" 'BEGIN { split(r, q, "/"); printf "%.3f", n * q[2] / q[1] }')
        within "$s" "${check#seconds=}" "$(awk -v r="$rate" 'BEGIN { split(r, q, "/"); print q[2] / q[1] }')" \
          || fail "$name: the video lasts $s s, not ${check#seconds=}" ;;
      audio=*)
        local want=${check#audio=} channels layout len
        channels=$(probe "$out" a:0 channels) layout=$(probe "$out" a:0 channel_layout)
        [ "$channels" = "${want%%:*}" ] || fail "$name: $channels audio channels, not ${want%%:*}"
        want=${want#*:}
        [ "${want%%:*}" = - ] || [ "$layout" = "${want%%:*}" ] || fail "$name: the channel layout is \"$layout\", not ${want%%:*}"
        len=$(seconds "$out")
        within "$len" "${want#*:}" 0.05 || fail "$name: the audio lasts $len s, not ${want#*:}" ;;
      no-audio) [ -z "$(probe "$out" a 'codec_name')" ] || fail "$name: the output has audio" ;;
      in-step)
        local white burst_ms
        white=$(ffmpeg -nostdin -v error -i "$out" -vf "signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=-" -f null - |
                awk '/^frame:/ { n = substr($1, 7) } /YAVG/ { split($0, a, "="); if (a[2] > 128) { print n; exit } }')
        burst_ms=$(onset "$out")
        # shellcheck disable=SC2015 # fails when either fails
        [ -n "$white" ] && [ -n "$burst_ms" ] || fail "$name: no white frame ($white) or no burst ($burst_ms ms)"
        local white_ms frame_ms
        white_ms=$(awk -v n="$white" -v r="$rate" 'BEGIN { split(r, q, "/"); print 1000 * n * q[2] / q[1] }')
        frame_ms=$(awk -v r="$rate" 'BEGIN { split(r, q, "/"); print 1000 * q[2] / q[1] }')
        # shellcheck disable=SC2015 # fails when either fails
        within "$white_ms" "$burst_ms" "$frame_ms" && within "$white_ms" 1000 "$frame_ms" \
          || fail "$name: the white frame is at $white_ms ms, the burst at $burst_ms ms" ;;
      fewer=*) [ "$frames" -lt "${check#fewer=}" ] || fail "$name: $frames frames, not fewer than ${check#fewer=}" ;;
      middle)
        local k=$(( (frames - 1) / 2 )) png
        png=${out%.avi}-frame$((k + 1)).png
        [ -f "$png" ] || fail "$name: no snapshot $png, the middle of $frames frames: $(ls ./*.png 2>/dev/null)"
        [ "$(ff -i "$out" -vf "select=eq(n\,$k)" -frames:v 1 -f rawvideo -pix_fmt rgb24 - | md5sum)" = \
          "$(ff -i "$png" -f rawvideo -pix_fmt rgb24 - | md5sum)" ] || fail "$name: $png is not frame $((k + 1)) of the $frames written" ;;
      like=*)
        local psnr
        psnr=$(ffmpeg -nostdin -hide_banner -i "$out" -i "${check#like=}" -lavfi "[0:v][1:v]psnr" -f null - 2>&1 |
               sed -n 's/.*average:\([0-9.inf]*\).*/\1/p')
        [ "$psnr" = inf ] || awk -v p="$psnr" 'BEGIN { exit !(p > 30) }' \
          || fail "$name: the frames are not those FFmpeg shows of ${check#like=} (PSNR $psnr dB)" ;;
      *) fail "$name: no check \"$check\"" ;;
    esac
  done
}

case $part in
  chains_rgb)
  # The RGB24 file through every mode, checked against FFmpeg's own decoding of the input.
  run_set rgb in.avi ffmpeg \
    "flip-mirror|--filters flip --flip-mode mirror|flip:mirror" \
    "flip-vertical|--filters flip --flip-mode vertical|flip:vertical" \
    "flip-halfturn|--filters flip --flip-mode halfturn|flip:halfturn" \
    "flip-fields-vertical|--filters flip --flip-mode fields-vertical|flip:fields-vertical" \
    "flip-fields-halfturn|--filters flip --flip-mode fields-halfturn|flip:fields-halfturn" \
    "stamp-frames|--filters stamp --stamp-mode frames|stamp" \
    "stamp-then-vertical|--filters stamp,flip --stamp-mode clock30 --flip-mode vertical|stamp,flip:vertical" \
    "mirror-then-stamp|--filters flip,stamp|flip:mirror,stamp"

    (cd rgb && "${KF_WINE:-wine}" "$check") || fail "the rgb outputs differ from what the chains make of their input" ;;
  chains_mjpeg|chains_yuy2|chains_h264)
    # Inputs the system decodes, checked against its own decoded frames.
    decoded_cases=(
      "flip-mirror|--filters flip --no-audio|flip:mirror"
      "flip-fields-halfturn|--filters flip --flip-mode fields-halfturn --no-audio|flip:fields-halfturn"
      "stamp-then-vertical|--filters stamp,flip --flip-mode vertical --no-audio|stamp,flip:vertical"
    )
    set=${part#chains_}
    case $set in
      mjpeg) run_set mjpeg mjpeg.avi none "${decoded_cases[@]}" ;;
      yuy2) run_set yuy2 yuy2.avi none "${decoded_cases[@]}" ;;
      h264) run_set h264 h264.mp4 none "${decoded_cases[@]}" "with-audio|--filters flip,stamp|flip:mirror,stamp" ;;
    esac
    (cd "$set" && "${KF_WINE:-wine}" "$check") || fail "the $set outputs differ from what the chains make of their input"
    if [ "$set" = h264 ]; then
      # The H.264 file's audio: PCM, as long as the input's (within 50 ms), and not silence.
      audio_codec=$(probe h264/with-audio.avi a:0 codec_name)
      [ "$audio_codec" = pcm_s16le ] || fail "with-audio.avi: the audio is \"$audio_codec\", not 16-bit PCM"
      in_len=$(seconds h264.mp4) out_len=$(seconds h264/with-audio.avi)
      awk -v a="$in_len" -v b="$out_len" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(d < 0.05) }' \
        || fail "with-audio.avi: the audio lasts $out_len s, the input's $in_len s"
      peak=$(ffmpeg -nostdin -hide_banner -i h264/with-audio.avi -map 0:a -af volumedetect -f null - 2>&1 | sed -n 's/.*max_volume: \(-*[0-9.]*\) dB.*/\1/p')
      # shellcheck disable=SC2015 # fails when either fails
      [ -n "$peak" ] && awk -v p="$peak" 'BEGIN { exit !(p > -20) }' || fail "with-audio.avi: the audio is silent (peak $peak dB)"
      rate=$(probe h264/with-audio.avi v:0 r_frame_rate)
      [ "$rate" = 30000/1001 ] || fail "with-audio.avi: the frame rate is $rate, not the input's 30000/1001"

    fi ;;
  odd_names|links)
    cd table || exit 1
    if [ "$part" = odd_names ]; then
      # An output (and its snapshot) of such a name: written under its own name, and told so; the
      # second run finds it there.
      odd_out='out:"put*.avi'
      out=$(kf_wine_kfhost "$kfhost" 'quote"colon:star*.avi' -o "$odd_out" --snapshots first 2>&1); status=$?
      [ "$status" -eq 0 ] || fail "an output named $odd_out: exit status $status: $out"
      grep -qF "wrote $odd_out" <<<"$out" || fail "an output named $odd_out: message: $out"
      [ -f 'out:"put*-frame1.png' ] || fail "an output named $odd_out: no snapshot beside it: $(ls)"
      expect_output "an output named $odd_out" "./$odd_out" frames=6
      out=$(kf_wine_kfhost "$kfhost" 'quote"colon:star*.avi' -o "$odd_out" 2>&1); status=$?
      # shellcheck disable=SC2015 # fails when either fails
      [ "$status" -eq 2 ] && grep -qF "$odd_out exists" <<<"$out" || fail "an existing $odd_out: status $status: $out"
      # shellcheck disable=SC2010 # any name that holds it, hidden ones too
      ls -a | grep -q kfhost-output && fail "the private folder of the plain names was left: $(ls -a)"
      # Into a pipe (-o -, as scripts/kfhost-encode runs it) with the snapshots named so: the stream
      # passes untouched (byte for byte that of a plain name), the snapshot gets its own name.
      kf_wine_kfhost "$kfhost" 'quote"colon:star*.avi' -o - -q --snapshot-name 'snap:"x*' --snapshots first >odd.stream \
        || fail "-o - from a name with quote, colon and star: exit status $?"
      "${KF_WINE:-wine}" "$kfhost" ../in.avi -o - -q >plain.stream || fail "-o - from in.avi: exit status $?"
      cmp -s odd.stream plain.stream || fail "-o - from a name with quote, colon and star: the stream differs from a plain name's"
      [ -f 'snap:"x*-frame1.png' ] || fail "--snapshot-name 'snap:\"x*': no snapshot: $(ls)"
      # shellcheck disable=SC2010 # any name that holds it, hidden ones too
      ls -a | grep -q kfhost-output && fail "the private folder of the snapshot's plain name was left: $(ls -a)"

    else
      # An output that is the input under another name: refused at once, the input untouched.
      link_cases=(
        "symbolic link|pcm51.avi|linked.avi"
        "hard link|pcm51.avi|hardlinked.avi"
        "symbolic link, by the link|linked.avi|pcm51.avi"
      )
      input_md5=$(md5sum pcm51.avi)
      for c in "${link_cases[@]}"; do
        IFS='|' read -r name input output <<<"$c"
        out=$("${KF_WINE:-wine}" "$kfhost" "$input" -y -o "$output" 2>&1); status=$?
        [ "$status" -eq 2 ] || fail "$name: exit status $status, not 2: $out"
        grep -qF "would overwrite the input" <<<"$out" || fail "$name: message: $out"
        [ "$(md5sum pcm51.avi)" = "$input_md5" ] || fail "$name: the input was changed"
      done
    fi ;;
  failures|interrupt)
    mkdir -p bad && cd bad || exit 1
    # name | setup | kfhost arguments | exit status | a piece of the message | the folder's files afterwards
    head -c $(( $(stat -c %s ../in.avi) * 60 / 100 )) ../in.avi >cut.avi
    cp ../in.avi in.avi
    setup_existing() { echo "an earlier output" >out.avi; }
    setup_partial() { echo "the user's own" >out.avi.partial; }
    check_earlier() { [ "$(cat out.avi)" = "an earlier output" ] || fail "$1: the earlier out.avi was changed"; }
    check_replaced() { ffprobe -v error out.avi || fail "$1: out.avi is not the new output"; }
    check_partial() { [ "$(cat out.avi.partial)" = "the user's own" ] || fail "$1: the user's out.avi.partial was changed"; }
    check_none() { :; }
    bad_cases=(
      "existing output|setup_existing|in.avi -o out.avi|2|out.avi exists; use -y (--overwrite) to replace it|cut.avi in.avi out.avi|check_earlier"
      "existing output, -n|setup_existing|in.avi -n -o out.avi|2|out.avi exists; use -y|cut.avi in.avi out.avi|check_earlier"
      "existing output, -y|setup_existing|in.avi -y -q -o out.avi --snapshots none|0||cut.avi in.avi out.avi|check_replaced"
      "a user's .partial, failing run|setup_partial|cut.avi -o out.avi|6|frames could be read of the 6 cut.avi promises|cut.avi in.avi out.avi.partial|check_partial"
      "a user's .partial, good run|setup_partial|in.avi -q -o out.avi --snapshots none|0||cut.avi in.avi out.avi out.avi.partial|check_partial"
      "cut-short input|check_none|cut.avi -o out.avi|6|the input is cut short or damaged; nothing was written|cut.avi in.avi|check_none"
      "missing folder|check_none|in.avi -o nowhere/out.avi|1|cannot create nowhere/out.avi: the folder does not exist or is not writable|cut.avi in.avi|check_none"
    )
    keep="in.avi cut.avi"

    run_kfhost() { "${KF_WINE:-wine}" "$kfhost" "$@"; }
    if [ "$part" = failures ]; then
      e2e_table run_kfhost
    else
      # Ctrl+C on a terminal: the run stops, says so, removes what it wrote and leaves the earlier
      # output as it was.
      e2e_clean
      setup_existing
      e2e_interrupt "out.avi.kfhost-*.partial" "${KF_WINE:-wine} '$kfhost' --clip --frames 3000 --filters none -y -o out.avi" \
        "cut.avi in.avi out.avi"
      check_earlier "Ctrl+C"
    fi ;;
  full_disk)
    # A full disk: a 3 MiB file system of its own, holding an earlier output. The run stops with
    # status 7 and says the disk is full; the earlier output is intact and nothing else is left.
    mkdir -p "$full"
    if [ "$(id -u)" -eq 0 ] && mount -t tmpfs -o size=3m kf-full "$full" 2>/dev/null; then
      echo "an earlier output" >"$full/out.avi"
      out=$("${KF_WINE:-wine}" "$kfhost" --clip --frames 20 --filters stamp -y -o "$full/out.avi" 2>&1); status=$?
      [ $status -eq 7 ] || fail "full disk: exit status $status, not 7: $out"
      grep -q "cannot write .*out.avi: the disk is full" <<<"$out" || fail "full disk: message: $out"
      [ "$(ls "$full")" = out.avi ] || fail "full disk: left $(ls "$full")"
      [ "$(cat "$full/out.avi")" = "an earlier output" ] || fail "full disk: the earlier output was changed"
      # Room for the video but not for the snapshots: still the disk, never the PNG writer.
      rm "$full/out.avi"
      "${KF_WINE:-wine}" "$kfhost" --clip --frames 2 --filters none -q -o "$full/out.avi" --snapshots none || fail "full disk: no room at all"
      need=$(stat -c %s "$full/out.avi")
      rm "$full/out.avi"
      head -c $(( $(df --output=avail -B1 "$full" | tail -1) - need - 4096 )) /dev/zero >"$full/filler"
      out=$("${KF_WINE:-wine}" "$kfhost" --clip --frames 2 --filters none -o "$full/out.avi" --snapshots first,last 2>&1); status=$?
      [ $status -eq 7 ] || fail "full disk at the snapshots: exit status $status, not 7: $out"
      grep -q "cannot write the snapshot .*out-frame1.png: the disk is full" <<<"$out" || fail "full disk at the snapshots: message: $out"
      [ "$(ls "$full")" = filler ] || fail "full disk at the snapshots: left $(ls "$full")"
      umount "$full"
    else
      echo "end_to_end: not root or no tmpfs: the full-disk case is not run"
    fi

    ;;
  long)
    [ "${KF_LONG_TESTS:-0}" = 1 ] || { echo "end_to_end long: KF_LONG_TESTS=1 runs it"; exit 0; }
    # KF_LONG_TESTS=1: an output past 4 GiB (4400 frames of 720x480), read back by FFmpeg.
      "${KF_WINE:-wine}" "$kfhost" --clip --frames 4400 --filters stamp -q --snapshots none -o long.avi || fail "kfhost failed on the long clip"
      size=$(stat -c %s long.avi)
      [ "$size" -gt 4294967296 ] || fail "long.avi has only $size bytes"
      count=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 long.avi)
      [ "$count" = 4400 ] || fail "FFmpeg reads $count frames of long.avi, not 4400"
      rm -f long.avi
    ;;
  *)
    # A row of the table of the inputs people have.
    cd table || exit 1
    # ---- the inputs people have, as a table ----
    # Each input is made here by FFmpeg (short and small); kfhost runs on it, and ffprobe reads the
    # output. A row: name | input | kfhost arguments | exit status | pieces of the message (";"
    # between them) | what the output must be ("-": nothing written). The output is checked as
    # frames=N (counted by decoding), rate=R, size=WxH, seconds=S (frames / rate, within a frame),
    # audio=CHANNELS:LAYOUT:SECONDS (within 50 ms; the layout as ffprobe names it, "-" for one
    # a plain PCM format does not say), no-audio, like=FILE (the frames, within a small
    # difference, those FFmpeg shows of FILE: a turn checked against FFmpeg's own), fewer=N (fewer
    # than N frames: what the input held, not its promise), middle (the middle snapshot is frame
    # (N - 1) / 2 of the N written, counted from 0), in-step (the first white frame and the start
    # of the audio's burst within one frame of each other, at 1 s).
    input_table
    row=
    for c in "${input_cases[@]}"; do [ "$(slug "${c%%|*}")" = "$part" ] && row=$c; done
    [ -n "$row" ] || fail "no such part"
    # What the system's libraries print goes to this log (scripts/kfhost keeps its own).
    export KF_WINE_LOG=$PWD/system.log
    c=$row
      IFS='|' read -r name input args want_status want_message want_output <<<"$c"
      rm -rf out* ./*-frame*.png
      : >"$KF_WINE_LOG"
      # As scripts/kfhost runs it: names Windows cannot spell go through plain ones.
      # shellcheck disable=SC2086
      out=$(kf_wine_kfhost "$kfhost" "$input" $args -o out.avi 2>&1); status=$?
      [ "$status" -eq "$want_status" ] || fail "$name: exit status $status, not $want_status: $out"
      IFS=';' read -ra pieces <<<"$want_message"
      for piece in "${pieces[@]}"; do
        grep -qF -- "$piece" <<<"$out" || fail "$name: expected \"$piece\" in: $out"
      done
      grep -qE "GStreamer-(CRITICAL|WARNING)" <<<"$out" && fail "$name: GStreamer's own messages reached the terminal: $out"
      case $input in
        noise.*) grep -q "GStreamer-CRITICAL \*\*: " "$KF_WINE_LOG" || fail "$name: GStreamer's messages are not in the log: $(cat "$KF_WINE_LOG")" ;;
      esac
      if [ "$want_output" = - ]; then
        ls out* >/dev/null 2>&1 && fail "$name: an output was written: $(ls out*)"
        cd "$work" && rm -rf "${work:?}/$part"
        exit 0
      fi
      [ -f out.avi ] || fail "$name: no output: $out"
      # shellcheck disable=SC2086
      expect_output "$name" out.avi $want_output
      case $input in
        burst-*)
          a=$(onset "$input") b=$(onset out.avi)
          # shellcheck disable=SC2015 # fails when either fails
          [ -n "$a" ] && [ -n "$b" ] || fail "$name: no burst found (input $a ms, output $b ms)"
          # Within one audio block of the input's own decoding by FFmpeg.
          within "$a" "$b" 2 || fail "$name: the burst starts at $b ms, the input's at $a ms" ;;
      esac
    ;;
esac
# A part that passed leaves nothing behind (a failed one's folder stays, to be looked at).
cd "$work" && rm -rf "${work:?}/$part"
echo "end_to_end $part: passed"
