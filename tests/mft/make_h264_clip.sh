#!/usr/bin/env bash
# The H.264 clip of the Media Session tests: the picture of make_clip.sh (red x, green y, blue
# 5 n) encoded by FFmpeg's libx264 in an MP4, 25 frames a second.
# Usage: make_h264_clip.sh OUT.mp4 WIDTH HEIGHT FRAMES
set -euo pipefail
out=$1 width=$2 height=$3 frames=$4
command -v ffmpeg >/dev/null || { echo "make_h264_clip: ffmpeg is missing (scripts/setup.sh installs it)" >&2; exit 1; }
mkdir -p "$(dirname "$out")"
ffmpeg -nostdin -hide_banner -loglevel error -f lavfi \
  -i "nullsrc=s=${width}x${height}:r=25,format=gbrp,geq=r='X':g='Y':b='N*5'" \
  -frames:v "$frames" -c:v libx264 -preset veryfast -crf 10 -pix_fmt yuv420p -movflags +faststart \
  -f mp4 -y "$out.partial"
got=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$out.partial")
[ "$got" = "$frames" ] || { echo "make_h264_clip: $got frames, not $frames" >&2; exit 1; }
mv -f "$out.partial" "$out"
echo "make_h264_clip: $out, ${width}x${height}, $frames frames"
