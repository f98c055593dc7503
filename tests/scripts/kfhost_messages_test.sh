#!/usr/bin/env bash
# scripts/kfhost-messages, the filter on kfhost's standard error: kfhost's bytes pass unchanged
# and at once, the system's lines (GStreamer, GLib, Wine's debug channels) go to the log, the
# plain names are told as the real ones, and SIGUSR1 ends it while another process still holds
# the pipe. Each case writes its pieces to the filter one write at a time, a moment apart.
set -uo pipefail
filter=$(cd "$(dirname "$0")/../.." && pwd)/scripts/kfhost-messages
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "kfhost_messages_test: $*" >&2; failed=1; }

# A case: name | the pieces written (printf formats, "^" between writes) | what the terminal
# gets | what the log gets (printf formats). The names ALIAS/input.mkv -> 日本:"x".mkv are told.
critical='\n(wine:4242): GStreamer-CRITICAL **: 23:10:07.679: gst_element_set_state: assertion failed\n'
cases=(
  "kfhost's lines unchanged|kfhost: 日本.avi: a note\n^\rframe 3 of 90 (3%%), 2.0 frames a second   ^\n|kfhost: 日本.avi: a note\n\rframe 3 of 90 (3%%), 2.0 frames a second   \n|"
  "GStreamer's warnings aside, no blank line left|kfhost: start\n^$critical^$critical^kfhost: the end (0x80040217)\n|kfhost: start\nkfhost: the end (0x80040217)\n|${critical#\\n}${critical#\\n}"
  "a warning in the middle of a progress line|\rframe 1 of 9   ^$critical^\rframe 2 of 9   ^\n|\rframe 1 of 9   \rframe 2 of 9   \n|${critical#\\n}"
  "GLib, GStreamer's debug log, Wine's channels|\n** (wine:12): WARNING **: 12:00:00.000: w\n^0:00:00.012345678 12345 0x55d0 WARN  default x.c:1:f: t\n^0024:fixme:quartz:foo bar\n^0024:0028:err:module:x y\n^GStreamer-Message: 12:00:00.000: m\n^kfhost: done\n|kfhost: done\n|** (wine:12): WARNING **: 12:00:00.000: w\n0:00:00.012345678 12345 0x55d0 WARN  default x.c:1:f: t\n0024:fixme:quartz:foo bar\n0024:0028:err:module:x y\nGStreamer-Message: 12:00:00.000: m\n"
  "a line that only names GStreamer stays|kfhost: no decoder (gstreamer1.0-plugins-bad: GStreamer-1.0)\n|kfhost: no decoder (gstreamer1.0-plugins-bad: GStreamer-1.0)\n|"
  "a system line in two writes|kfhost: a\n^\n(wine:7): GStreamer-WARN^ING **: 12:00:00.000: split\n^kfhost: b\n|kfhost: a\nkfhost: b\n|(wine:7): GStreamer-WARNING **: 12:00:00.000: split\n"
  "the plain names told as the real ones|kfhost: cannot read /tmp/x/ALIAS.mkv\n^wrote out/plain-frame1.png\n|kfhost: cannot read /tmp/x/日本:\"x\".mkv\nwrote out/re*al-frame1.png\n|"
  "a crash of the program stays|wine: Unhandled page fault on read access to 00000000 at address 7BC4\n|wine: Unhandled page fault on read access to 00000000 at address 7BC4\n|"
)
i=0
for c in "${cases[@]}"; do
  IFS='|' read -r name pieces want_out want_log <<<"$c"
  i=$((i + 1))
  : >"$work/log"
  IFS='^' read -ra writes <<<"$pieces"
  # shellcheck disable=SC2059
  for w in "${writes[@]}"; do printf -- "$w"; sleep 0.1; done |
    "$filter" "$work/log" /tmp/x/ALIAS.mkv '/tmp/x/日本:"x".mkv' out/plain 'out/re*al' >"$work/out"
  # shellcheck disable=SC2059
  printf -- "$want_out" >"$work/want_out"
  # shellcheck disable=SC2059
  printf -- "$want_log" >"$work/want_log"
  cmp -s "$work/out" "$work/want_out" || fail "$name: the terminal got $(od -c "$work/out" | head -8), not $(od -c "$work/want_out" | head -8)"
  cmp -s "$work/log" "$work/want_log" || fail "$name: the log got \"$(cat "$work/log")\", not \"$(cat "$work/want_log")\""
done

# Without a log the system's lines stay where they were.
out=$(printf 'kfhost: a\n%b' "$critical" | "$filter" "")
[ "$out" = "$(printf 'kfhost: a\n%b' "$critical")" ] || fail "no log: got \"$out\""

# At once: a progress line without a line end is on the terminal while the writer still runs.
{ printf '\rframe 1 of 9   '; sleep 2; } | "$filter" "$work/log" >"$work/out" &
sleep 0.7
[ "$(cat "$work/out")" = "$(printf '\rframe 1 of 9   ')" ] || fail "a progress line was held back: $(od -c "$work/out")"
wait

# SIGUSR1: the program has ended; its lines are passed on and the filter ends, though another
# process (here the sleep) still holds the pipe open.
{ printf 'kfhost: last words\n'; echo "$BASHPID" >"$work/holder"; exec sleep 30; } | "$filter" "$work/log" >"$work/out" &
filter_pid=$!
sleep 0.5
kill -USR1 "$filter_pid"
start=$SECONDS
while kill -0 "$filter_pid" 2>/dev/null && [ $((SECONDS - start)) -lt 5 ]; do sleep 0.1; done
kill -0 "$filter_pid" 2>/dev/null && fail "SIGUSR1 did not end the filter"
[ "$(cat "$work/out")" = "kfhost: last words" ] || fail "SIGUSR1: the last words were \"$(cat "$work/out")\""
kill "$(cat "$work/holder")" "$filter_pid" 2>/dev/null
wait 2>/dev/null

# Ctrl+C reaches the whole process group; the filter stays, so the last words get through.
# (A job started here would ignore the key from the start: perl puts its effect back first.)
{ sleep 0.5; printf 'kfhost: interrupted\n'; } |
  { perl -e '$SIG{INT} = "DEFAULT"; exec @ARGV' "$filter" "$work/log" >"$work/out" & p=$!; sleep 0.2; kill -INT $p; wait $p; }
[ "$(cat "$work/out")" = "kfhost: interrupted" ] || fail "Ctrl+C: got \"$(cat "$work/out")\""

[ $failed = 0 ] && echo "kfhost_messages_test: all passed"
exit $failed
