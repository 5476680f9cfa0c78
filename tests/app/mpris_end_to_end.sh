#!/usr/bin/env bash
# The desktop's media controls from the outside: the tray program on an X display with a
# notification area (scripts/run-on-xvfb --tray) and on a session bus of its own (dbus-run-session),
# playing two songs tagged in Japanese through a sound server's sink, worked with playerctl and
# dbus-send as media keys and sound applets work it, and heard through the sink's monitor:
#   listed as "tunewell"; status, title, artist, length and track id of the playing song;
#   pause (the sink falls silent), play, play-pause; next (the second song's metadata arrives in a
#   PropertiesChanged signal); volume 0.5 halves what the sink plays; stop keeps the song, and play
#   starts it again; seeking to a position and by a step; a file URI opens as a drop; Quit ends
#   the program with status 0 and the name goes.
#   A second session of the program, on another display, finds the name taken and works without
#   it; so does a program without a session bus. Each says so in one line on standard error.
# usage: mpris_end_to_end.sh TUNEWELL
set -euo pipefail

if [ -z "${TW_MPRIS_BUS:-}" ]; then
  command -v dbus-run-session >/dev/null || { echo "SKIP: dbus-run-session is missing"; exit 77; }
  exec dbus-run-session -- env TW_MPRIS_BUS=1 "$0" "$@"
fi

tunewell=$1
for tool in playerctl dbus-send dbus-monitor parec pactl sox lame; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done

# shellcheck source=tests/app/script_support.sh
source "$(dirname "$0")/script_support.sh"
before_failing() {
  [ ! -s "$work/tunewell.log" ] || sed 's/^/tunewell: /' "$work/tunewell.log" >&2
}
use_sound_server

# Two songs of two minutes (none ends by itself on a loaded machine), tagged in Japanese (ID3v2, UTF-16): the first at a constant bit rate,
# the second with a VBR header whose frame count gives its length.
song() {
  sox -n -r 44100 -c 2 "$work/$1.wav" synth 120 sine "$2" vol 0.2
  lame --quiet "$3" --id3v2-only --id3v2-utf16 --tt "$4" --ta "テスト" "${@:5}" "$work/$1.wav" \
    "$work/$1.mp3"
}
song first 440 -b64 "最初の曲" --tl "試験のアルバム"
song second 660 -V4 "二番目の曲"
# Lengths in microseconds, where lame leaves them: 120 s and its padding, less than a frame.
length_is_120s() { [ "$1" -ge 120000000 ] && [ "$1" -le 120100000 ]; }

export QT_QPA_PLATFORM=xcb
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"

mpris=org.mpris.MediaPlayer2.tunewell
call() {
  dbus-send --session --print-reply --dest=$mpris /org/mpris/MediaPlayer2 "$@"
}
bus() {
  dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    "org.freedesktop.DBus.$1" "string:$mpris"
}
ctl() { playerctl -p tunewell "$@"; }

# Half a second of what the sink plays: its largest sample, 0 … 1.
level() {
  local bytes=$((44100 * 4 / 2))
  { timeout 10 parec --raw --format=s16le --rate=44100 --channels=2 --latency-msec=20 \
    -d @DEFAULT_MONITOR@ 2>/dev/null || true; } | head -c $bytes >"$work/heard.raw"
  [ "$(stat -c %s "$work/heard.raw")" = $bytes ] || fail "the sink's monitor gave no sound"
  sox -t raw -r 44100 -e signed -b 16 -c 2 "$work/heard.raw" -n stat 2>&1 |
    awk '/^Maximum amplitude/ { print $3 }'
}

# Waits until the sink plays at a level between LOW and HIGH; leaves it in $heard.
wait_for_level() {
  local what=$1 low=$2 high=$3
  for _ in $(seq 20); do
    heard=$(level)
    awk -v l="$heard" -v lo="$low" -v hi="$high" 'BEGIN { exit !(l >= lo && l <= hi) }' && return 0
    running || fail "$what: tunewell ended"
  done
  fail "$what: the sink plays at $heard"
}

is() { [ "$(ctl "$1")" = "$2" ]; }
title_is() { [ "$(ctl metadata xesam:title 2>/dev/null)" = "$1" ]; }

# PropertiesChanged signals of the player's object, as the bus carries them.
dbus-monitor --session \
  "type='signal',path='/org/mpris/MediaPlayer2',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged'" \
  >>"$work/signals" 2>&1 &
pids+=($!)
for _ in $(seq 300); do grep -q NameLost "$work/signals" && break; sleep 0.1; done
grep -q NameLost "$work/signals" || fail "dbus-monitor did not start"
# The signals after the mark, one per line of text. Marks are appended as the test goes.
signals_since() {
  awk -v mark="$1" '$0 == mark { delete s; n = 0; next } /^signal/ { n++ }
    { gsub(/[ \t]+/, " "); s[n] = s[n] $0 } END { for (i = 1; i <= n; i++) print s[i] }' \
    "$work/signals"
}

echo "-- start" >>"$work/signals"
"$tunewell" "$work/first.mp3" "$work/second.mp3" >"$work/tunewell.log" 2>&1 &
app=$!
pids+=("$app")

listed() { playerctl -l 2>/dev/null | grep -qx tunewell; }
wait_for "listed as tunewell" listed
wait_for "playing" is status Playing
wait_for "the first song's title" title_is "最初の曲"
echo "playerctl -p tunewell metadata:"
ctl metadata | tee "$work/metadata"
[ "$(ctl metadata xesam:artist)" = "テスト" ] || fail "artist: $(ctl metadata xesam:artist)"
[ "$(ctl metadata xesam:album)" = "試験のアルバム" ] || fail "album: $(ctl metadata xesam:album)"
[ "$(ctl metadata xesam:url)" = "file://$work/first.mp3" ] || fail "url: $(ctl metadata xesam:url)"
length=$(ctl metadata mpris:length)
length_is_120s "$length" || fail "the first song's length: $length µs"
# The track id is an object path, the artists a list.
signals_since "-- start" | grep -F 'string "xesam:title" variant string "最初の曲"' |
  grep -F 'object path "/org/mpris/MediaPlayer2/' | grep -qF 'string "xesam:artist" variant array [ string "テスト" ]' ||
  fail "no PropertiesChanged with the first song's metadata: $(signals_since "-- start")"
wait_for_level "the first song sounds" 0.1 1

ctl pause
wait_for "paused" is status Paused
wait_for_level "silence at the sink while paused" 0 0.001
ctl play
wait_for "playing again" is status Playing
wait_for_level "the song sounds again" 0.1 1
ctl play-pause
wait_for "play-pause pauses" is status Paused
ctl play-pause
wait_for "play-pause plays" is status Playing
position=$(ctl position)
awk -v p="$position" 'BEGIN { exit !(p > 0 && p < 120) }' || fail "position $position"

echo "-- next" >>"$work/signals"
ctl next
wait_for "the second song's title" title_is "二番目の曲"
second_song_announced() {
  signals_since "-- next" | grep -F 'string "org.mpris.MediaPlayer2.Player"' |
    grep -qF 'string "xesam:title" variant string "二番目の曲"'
}
wait_for "PropertiesChanged with the second song's metadata" second_song_announced
[ "$(ctl status)" = Playing ] || fail "after next: $(ctl status)"
length=$(ctl metadata mpris:length)
length_is_120s "$length" || fail "the second song's length: $length µs"
# A skip is a stop of one song and the start of the next; the desktop sees no stop between them.
signals_since "-- next" | grep -qF 'string "PlaybackStatus" variant string "Stopped"' &&
  fail "a passing Stopped between the songs"

wait_for_level "the second song sounds" 0.1 1
full=$heard
echo "-- volume" >>"$work/signals"
ctl volume 0.5
[ "$(ctl volume)" = 0.500000 ] || fail "volume reads $(ctl volume)"
half=$(awk -v f="$full" 'BEGIN { print f / 2 }')
wait_for_level "half the level at volume 0.5 (from $full)" "$(awk -v h="$half" 'BEGIN { print h * 0.9 }')" \
  "$(awk -v h="$half" 'BEGIN { print h * 1.1 }')"
echo "the sink's level: $full at volume 1, $heard at volume 0.5"
volume_announced() {
  signals_since "-- volume" | grep -qF 'string "Volume" variant double 0.5'
}
wait_for "PropertiesChanged with the volume" volume_announced

# Stop keeps the song at the front of the queue: play starts it again.
ctl stop
wait_for "stopped" is status Stopped
wait_for_level "silence at the sink when stopped" 0 0.001
sleep 0.5
running || fail "stop ended the program"
ctl play
wait_for "playing after stop" is status Playing
title_is "二番目の曲" || fail "play after stop plays $(ctl metadata xesam:title)"

# Seeking: to a position in the song (SetPosition), then a step forwards (Seek).
can_seek() {
  call org.freedesktop.DBus.Properties.Get string:org.mpris.MediaPlayer2.Player string:CanSeek |
    grep -q "boolean true"
}
wait_for "CanSeek while a song plays" can_seek
near() { awk -v p="$(ctl position)" -v t="$1" 'BEGIN { exit !(p >= t && p < t + 20) }'; }
ctl position 60
wait_for "the position after a seek to 60 s" near 60
ctl position 10+
wait_for "the position after a step of 10 s" near 70
title_is "二番目の曲" || fail "the seeks left the song: $(ctl metadata xesam:title)"
wait_for_level "the song sounds after the seeks" 0.1 1

# A file URI is handed over as a drop; other schemes are refused.
ctl open "file://$work/first.mp3"
wait_for "the opened song plays" title_is "最初の曲"
refused=$(call org.mpris.MediaPlayer2.Player.OpenUri string:https://example.org/a.mp3 2>&1) &&
  fail "a web URI was taken"
grep -q NotSupported <<<"$refused" || fail "OpenUri: $refused"

# A second session of the program on another display: the name stays with the first.
owner=$(bus GetNameOwner)
DISPLAY=$DISPLAY.0 "$tunewell" >"$work/second-session.log" 2>&1 &
second=$!
pids+=("$second")
taken() { grep -q "$mpris" "$work/second-session.log"; }
wait_for "the second session reports the name taken" taken
sleep 0.5
kill -0 "$second" || fail "the second session ended: $(cat "$work/second-session.log")"
[ "$(grep -c "$mpris" "$work/second-session.log")" = 1 ] ||
  fail "the second session's report: $(cat "$work/second-session.log")"
[ "$(bus GetNameOwner)" = "$owner" ] || fail "the name changed hands"
kill -TERM "$second"
wait "$second" || fail "the second session ended with status $?"

call org.mpris.MediaPlayer2.Quit >/dev/null || fail "Quit was not answered"
for _ in $(seq 300); do running || break; sleep 0.1; done
running && fail "Quit: tunewell is still running"
status=0
wait "$app" || status=$?
[ "$status" = 0 ] || fail "Quit ended tunewell with status $status"
[ "$(bus NameHasOwner | tr -d ' ')" = "booleanfalse" ] || fail "the name outlives the program"
listed && fail "still listed after exit"

# Without a session bus the program works as before and says why the controls are missing.
DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus "$tunewell" >"$work/tunewell.log" 2>&1 &
app=$!
pids+=("$app")
no_bus() { grep -q "no session bus" "$work/tunewell.log"; }
wait_for "the report of the missing bus" no_bus
sleep 0.5
running || fail "tunewell ended without a session bus"
kill -TERM "$app"
status=0
wait "$app" || status=$?
[ "$status" = 0 ] || fail "without a session bus, SIGTERM ended tunewell with status $status"
echo "MPRIS: all checks passed"
