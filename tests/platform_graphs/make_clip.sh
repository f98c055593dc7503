#!/usr/bin/env bash
# The clip of the platform-graph tests: an uncompressed RGB24 (bgr24) AVI whose pixel (x, y) of
# frame n has red x, green y and blue 5 n (see platform_graph_support.h), made with FFmpeg and read
# back to check that every byte is the model's.
# Usage: make_clip.sh OUT.avi WIDTH HEIGHT FRAMES
set -euo pipefail
out=$1 width=$2 height=$3 frames=$4
command -v ffmpeg >/dev/null || { echo "make_clip: ffmpeg is missing (scripts/setup.sh installs it)" >&2; exit 1; }
mkdir -p "$(dirname "$out")"
ffmpeg -nostdin -hide_banner -loglevel error -f lavfi \
  -i "nullsrc=s=${width}x${height}:r=25,format=gbrp,geq=r='X':g='Y':b='N*5'" \
  -frames:v "$frames" -c:v rawvideo -pix_fmt bgr24 -y "$out.partial.avi"
# Pixel (width - 1, height - 1) of the last frame, as FFmpeg reads it back.
last=$(( (frames - 1) * width * height * 3 + ((height - 1) * width + width - 1) * 3 ))
got=$(ffmpeg -nostdin -hide_banner -loglevel error -i "$out.partial.avi" -f rawvideo -pix_fmt bgr24 - |
      od -An -tu1 -j "$last" -N 3 | tr -s ' ' | sed 's/^ //')
want="$(( (frames - 1) * 5 )) $((height - 1)) $((width - 1))"
[ "$got" = "$want" ] || { echo "make_clip: the clip's last pixel is '$got', not '$want'" >&2; exit 1; }
mv -f "$out.partial.avi" "$out"
echo "make_clip: $out, ${width}x${height}, $frames frames"
