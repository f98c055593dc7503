#!/usr/bin/env bash
# The examples' video and the check of the frame filter_example writes, with FFmpeg:
#   frame_check.sh input VIDEO       makes VIDEO: three 160 x 120 frames of a test pattern,
#                                    uncompressed RGB24 in AVI
#   frame_check.sh check VIDEO BMP   BMP must be VIDEO's last frame mirrored, its upper half
#                                    exactly, with the stamp's band drawn into its lower half
# Exit status 0 when done and the frame is right.
set -uo pipefail
width=160 height=120
case ${1:-} in
  input)
    ffmpeg -v error -y -f lavfi -i "testsrc=size=${width}x${height}:rate=10" -frames:v 3 \
           -c:v rawvideo -pix_fmt bgr24 "$2" ;;
  check)
    video=$2 bmp=$3 work=$(mktemp -d) status=0
    ffmpeg -v error -i "$video" -vf "select=eq(n\,2),hflip" -frames:v 1 -f rawvideo -pix_fmt bgr24 \
           "$work/expected.raw" &&
      ffmpeg -v error -i "$bmp" -f rawvideo -pix_fmt bgr24 "$work/actual.raw" || status=1
    size=$((width * height * 3)) half=$((width * height * 3 / 2))
    if [ $status -eq 0 ]; then
      [ "$(stat -c %s "$work/actual.raw")" -eq $size ] || { echo "frame_check: $bmp is not ${width}x${height}" >&2; status=1; }
      cmp -s -n $half "$work/expected.raw" "$work/actual.raw" ||
        { echo "frame_check: the upper half of $bmp is not the last frame mirrored" >&2; status=1; }
      cmp -s "$work/expected.raw" "$work/actual.raw" &&
        { echo "frame_check: $bmp has no stamp" >&2; status=1; }
    fi
    rm -rf "$work"
    exit $status ;;
  *) echo "usage: frame_check.sh input VIDEO | check VIDEO BMP" >&2; exit 2 ;;
esac
