#!/usr/bin/env bash
# Real drags on the waiting window, from a drag source of the tests' own (TW_XDND_SOURCE:
# tests/app/xdnd_source.cpp) that speaks XDND as a file manager does, on an X display with a
# notification area (scripts/run-on-xvfb --tray):
#   a folder, a .txt and a playlist of comments only: the source hears that the drop is finished,
#     and the program ends by itself with status 0;
#   a song, and a song whose name is Shift-JIS bytes: the window hides, the icon appears and the
#     program plays the file it was given; SIGTERM then ends it with status 0.
# usage: drop_end_to_end.sh TUNEWELL
set -euo pipefail

tunewell=$1
for tool in xdotool xwininfo sox lame; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done

# shellcheck source=tests/app/script_support.sh
source "$(dirname "$0")/script_support.sh"
before_failing() {
  [ ! -s "$work/tunewell.log" ] || sed 's/^/tunewell: /' "$work/tunewell.log" >&2
  [ ! -s "$work/source.log" ] || sed 's/^/drag source: /' "$work/source.log" >&2
}

use_sound_server
export QT_QPA_PLATFORM=xcb
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
wait_for_tray_host

mkdir "$work/folder"
echo "not a song" >"$work/notes.txt"
printf '#EXTM3U\r\n# nothing but comments\r\n' >"$work/comments.m3u"
sox -n -r 44100 -c 2 "$work/tone.wav" synth 20 sine 440 vol 0.2
lame --quiet -b 64 "$work/tone.wav" "$work/song.mp3"
# テスト.mp3 in Shift-JIS, as old Japanese archives name their files.
sjis=$work/$(printf '\x83\x65\x83\x58\x83\x67.mp3')
cp "$work/song.mp3" "$sjis"

start() {
  "$tunewell" >"$work/tunewell.log" 2>&1 &
  app=$!
  pids+=("$app")
}

main_window() {
  local id
  for id in $(xdotool search --onlyvisible --pid "$app" 2>/dev/null); do
    xwininfo -id "$id" 2>/dev/null | grep -q 'Width: 247' && { echo "$id"; return 0; }
  done
  return 1
}

# Drags the files onto the middle of the waiting window; the source must hear XdndFinished.
drag() {
  local id x y
  wait_for "the waiting window shows" main_window >/dev/null
  id=$(main_window)
  eval "$(xdotool getwindowgeometry --shell "$id" | grep -E '^(X|Y)=')"
  x=$((X + 123)) y=$((Y + 64))
  "$TW_XDND_SOURCE" "$x" "$y" "$@" >"$work/source.log" 2>&1 ||
    fail "the drag of $* did not finish (status $?)"
  grep -qx 'finished accepted copy' "$work/source.log" ||
    fail "the drop was not accepted as a copy: $(cat "$work/source.log")"
}

# The program holds the file open: the player is playing it.
plays() {
  local fd
  for fd in /proc/"$app"/fd/*; do
    [ "$(readlink "$fd" 2>/dev/null)" = "$1" ] && return 0
  done
  return 1
}
hidden_with_icon() {
  ! main_window >/dev/null && xdotool search --onlyvisible --pid "$app" >/dev/null 2>&1
}

for nothing in "$work/folder" "$work/notes.txt" "$work/comments.m3u"; do
  start
  drag "$nothing"
  expect_exit "a drop of ${nothing##*/}"
done

for song in "$work/song.mp3" "$sjis"; do
  start
  drag "$song"
  wait_for "the window hides and the icon shows after a drop of $song" hidden_with_icon
  wait_for "the program plays the dropped $song" plays "$song"
  kill -TERM "$app"
  expect_exit "SIGTERM while $song plays"
done
echo "every drop finished"
