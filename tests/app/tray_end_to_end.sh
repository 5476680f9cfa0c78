#!/usr/bin/env bash
# The tray program from the outside, on an X display of its own (scripts/run-on-xvfb): tunewell
# is started with two short songs, and xdotool works it as a person would.
#   with a tray host (TW_TRAY_HOST=1): the window hides and the icon appears; a right click opens
#     the menu, which must look like a menu of the expected Japanese items; the wheel over the
#     icon sets the volume the program reports over MPRIS; one skip keeps the program going;
#     "終了(&X)" ends it. In a second run a second `tunewell` without files opens the tray menu
#     at the pointer, and one with a missing song and a song hands them over,
#     replacing the queue: the error box and the tray menu are open together, and skipping that
#     last song ends the program once the box is read.
#   without one: the icon cannot be registered; the error box shows, the window stays while the
#     song plays and offers the tray menu itself; "終了(&X)" ends it.
#   with a StatusNotifierItem host (TW_TRAY_HOST=sni, on a session bus of its own): the window
#     hides, the item registers with the watcher (TW_SNI_WATCHER) and exports the tray menu, which
#     the host (TW_SNI_HOST) reads and works: the program never opens a menu of its own, the pause
#     mark (set by the item or by a middle click) and the tag items follow the player, the wheel
#     over the item (Scroll) sets the volume the program reports, "終了(&X)" ends it.
#   either way: the waiting window before any drop, whose own menu holds the exit item alone;
#     SIGTERM closes it and ends the program.
# Screenshots go to SHOT_DIR, for a person to look at.
# usage: tray_end_to_end.sh TUNEWELL MENU_REFERENCE SHOT_DIR
set -euo pipefail

tray=${TW_TRAY_HOST:-0}
# With a notification area the volume is read over MPRIS, on a session bus of the test's own.
if [ "$tray" != 0 ] && [ -z "${TW_TEST_BUS:-}" ]; then
  command -v dbus-run-session >/dev/null || { echo "SKIP: dbus-run-session is missing"; exit 77; }
  exec dbus-run-session -- env TW_TEST_BUS=1 "$0" "$@"
fi

tunewell=$1
reference=$2
shots=$3
mkdir -p "$shots"
tools=(xdotool xwininfo import compare sox lame)
[ "$tray" = 0 ] || tools+=(playerctl)
[ "$tray" != sni ] || tools+=(dbus-monitor)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
case $tray in
  1) suffix=tray ;;
  sni) suffix=sni ;;
  *) suffix=no-tray ;;
esac
for name in main-window waiting-menu menu tag-menu error-box error-box-and-menu failure; do rm -f "$shots/$name-$suffix.png"; done

# shellcheck source=tests/app/script_support.sh
source "$(dirname "$0")/script_support.sh"
before_failing() {
  import -window root "$shots/failure-$suffix.png" 2>/dev/null || true
  if [ "$tray" = sni ] && [ -n "${TW_SNI_HOST:-}" ]; then
    "$TW_SNI_HOST" menu 2>/dev/null | sed 's/^/host menu: /' >&2 || true
  fi
  [ ! -s "$work/tunewell.log" ] || sed 's/^/tunewell: /' "$work/tunewell.log" >&2
}

use_sound_server

# Two songs of two minutes, tagged in Japanese (ID3v2, UTF-16): a slow run on a loaded machine must
# not see the first end by itself. Mono at 22.05 kHz keeps them quick to make.
song() {
  sox -n -r 22050 -c 1 "$work/$1.wav" synth 120 sine "$2" vol 0.2
  lame --quiet -b 32 --id3v2-only --id3v2-utf16 --tt "$3" --ta "$4" "$work/$1.wav" "$work/$1.mp3"
}
song first 440 "最初の曲" "テスト"
song second 660 "二番目の曲" "テスト"
# The second song as today's taggers leave it: ID3v2.4, with a genre by its ID3v1 number.
second_tags=()
if command -v mid3v2 >/dev/null; then
  mid3v2 -A "夜明けのアルバム" -y 2026-12-12 -c ":日本語のコメント:jpn" -g 146 "$work/second.mp3"
  second_tags=("夜明けのアルバム" 2026-12-12 "日本語のコメント" JPop)
fi

export QT_QPA_PLATFORM=xcb
if [ "$tray" = 1 ]; then
  # The tray host must be up before the program looks for a notification area.
  wait_for_tray_host
fi
if [ "$tray" = sni ]; then
  "$TW_SNI_WATCHER" >"$work/watcher.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 300); do grep -q ready "$work/watcher.out" && break; sleep 0.1; done
  grep -q ready "$work/watcher.out" || fail "the watcher did not start: $(cat "$work/watcher.out")"
fi
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"

volume_is() { [ "$(playerctl -p tunewell volume)" = "$1" ]; }

start() {
  "$tunewell" "$@" >"$work/tunewell.log" 2>&1 &
  app=$!
  pids+=("$app")
}

# Visible windows of the program, as "id x y width height override-redirect" (x, y absolute).
windows() {
  local id info
  for id in $(xdotool search --onlyvisible --pid "$app" 2>/dev/null); do
    info=$(xwininfo -id "$id" 2>/dev/null) || continue
    awk -v id="$id" '
      /Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
      /Width:/ { w = $NF } /Height:/ { h = $NF } /Override Redirect State/ { o = $NF }
      END { print id, x, y, w, h, o }' <<<"$info"
  done
}

# The main window is the one of its size; the icon is small; the menu is a large pop-up.
main_window() { windows | awk '$4 == 247 && $5 == 128 { print $1; exit }'; }
icon_window() { windows | awk '$4 <= 64 && $5 <= 64 { print; found = 1; exit } END { exit !found }'; }
menu_window() {
  windows | awk '$6 == "yes" && $5 > 64 { print $1; found = 1; exit } END { exit !found }'
}

geometry() { windows | awk -v id="$1" '$1 == id { print $2, $3, $4, $5 }'; }
# Sets x, y, w and h to the window's place and size.
place() { read -r x y w h < <(geometry "$1") || fail "the window $1 has gone"; }

shot() {
  local id=$1 name=$2 x y w h
  place "$id"
  import -window root -crop "${w}x${h}+${x}+${y}" +repage "$shots/$name-$suffix.png"
}

# The open menu must look like the expected menu drawn by the reference program.
check_menu_items() {
  local id=$1
  "$reference" "$work/expected-menu.png" || fail "reference menu"
  shot "$id" menu
  local differing
  differing=$(compare -metric AE "$shots/menu-$suffix.png" "$work/expected-menu.png" null: 2>&1 |
    cut -d' ' -f1) || true
  [ "${differing:-x}" = 0 ] ||
    fail "the open menu differs from the expected items in $differing pixels"
}

open_menu_at() {
  xdotool mousemove "$1" "$2" click 3
  local id x y w h
  id=$(find_window "the menu opens" menu_window)
  # Away from the items, so that none is highlighted.
  place "$id"
  xdotool mousemove $((x + w + 40)) $((y + h + 40))
  sleep 0.3
  echo "$id"
}

choose() {
  xdotool key "$1"
  sleep 0.5
}

# 1. Before any drop: the window waits.
start
main=$(find_window "the main window shows" main_window)
sleep 0.5
shot "$main" main-window
# Its own menu has nothing to act on before a song plays: the exit item alone.
place "$main"
xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 3
popup() { windows | awk '$6 == "yes" { print $1; found = 1; exit } END { exit !found }'; }
waiting_menu=$(find_window "the waiting window's menu opens" popup)
sleep 0.3
shot "$waiting_menu" waiting-menu
read -r _ _ _ menu_h < <(geometry "$waiting_menu")
[ "$menu_h" -lt 40 ] || fail "the waiting window's menu holds more than the exit item ($menu_h pixels high)"
choose Escape
# A session that ends asks with SIGTERM: the program closes its main window and ends as usual.
kill -TERM "$app"
expect_exit "SIGTERM"

# 2. Two songs on the command line.
start "$work/first.mp3" "$work/second.mp3"
if [ "$tray" = sni ]; then
  host() { "$TW_SNI_HOST" "$@"; }
  registered() { [ -z "$(main_window)" ] && host registered; }
  wait_for "the window hides and the item registers" registered
  tip=$(host tooltip)
  [ "$tip" = "最初の曲/テスト" ] || fail "the item's tip is '$tip'"
  # The menu as the host shows it: access keys in its own notation, hidden items hidden.
  expected_menu() {
    cat <<EOF
終了(_X)
一時停止/解除(_P) [$1]
この曲はパス(_N)
イコライザー(_E) [hidden]
極性反転(_I) [unchecked]
タグ情報
  $2
  テスト
  ${3:-}
  ${4:-}
  ${5:-}
  ${6:-}
デバッグ(_D) [hidden]
  現在のListを表示(_L)
EOF
  }
  menu_is() { [ "$(host menu)" = "$(expected_menu "$@")" ]; }
  menu_is unchecked "最初の曲" ||
    fail "the exported menu differs: $(host menu | diff - <(expected_menu unchecked "最初の曲"))"
  # Asked for a context menu by a host that shows the menu itself, the program opens none.
  host context 400 10
  sleep 1
  ! menu_window >/dev/null || fail "the program opened a menu of its own"
  host click "一時停止/解除(_P)"
  wait_for "the pause mark in the host's menu" menu_is checked "最初の曲"
  host click "一時停止/解除(_P)"
  wait_for "the pause mark cleared" menu_is unchecked "最初の曲"
  # A middle click on the item is the same as the pause item.
  host secondary 400 10
  wait_for "the pause mark after a middle click" menu_is checked "最初の曲"
  host secondary 400 10
  wait_for "the pause mark cleared by a middle click" menu_is unchecked "最初の曲"
  # The wheel over the item sets the volume, a notch (120) a 5 % step, as on XEmbed trays; finer
  # turns add up to a notch, and a sideways turn changes nothing (each no-change step is proved by
  # the step after it).
  playerctl -p tunewell volume 0.5
  wait_for "the volume set to 0.5" volume_is 0.500000
  for turn in "120 vertical 0.550000" "120 vertical 0.600000" "-120 vertical 0.550000" \
    "60 vertical 0.550000" "60 vertical 0.600000" "-240 vertical 0.500000" \
    "120 horizontal 0.500000" "-120 vertical 0.450000"; do
    read -r delta direction expected <<<"$turn"
    host scroll "$delta" "$direction"
    wait_for "the volume $expected after a $direction turn of $delta" volume_is "$expected"
  done
  # A host redraws the tip when the item says it changed, from the path the host knows it by.
  dbus-monitor --session \
    "type='signal',path='/StatusNotifierItem',interface='org.kde.StatusNotifierItem',member='NewToolTip'" \
    >"$work/item-signals" 2>&1 &
  pids+=($!)
  monitor_started() { grep -q NameLost "$work/item-signals"; }
  wait_for "dbus-monitor starts" monitor_started
  host click "この曲はパス(_N)"
  wait_for "the second song's tags in the host's menu" menu_is unchecked "二番目の曲" "${second_tags[@]}"
  [ "$(host tooltip)" = "二番目の曲/テスト" ] || fail "the tip after the skip: $(host tooltip)"
  tip_announced() { grep -q 'member=NewToolTip' "$work/item-signals"; }
  wait_for "the item announces the new tip" tip_announced
  host click "終了(_X)"
  expect_exit "exit item of the host's menu"
elif [ "$tray" = 1 ]; then
  icon_shown() { [ -z "$(main_window)" ] && icon_window >/dev/null; }
  wait_for "the window hides and the icon appears" icon_shown
  read -r _ ix iy iw ih _ < <(icon_window) || fail "the icon has gone"
  # The wheel over the icon: a notch toward the user is 5 % less, one away 5 % more.
  xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2))
  for turn in "5 0.950000" "5 0.900000" "4 0.950000"; do
    read -r button expected <<<"$turn"
    xdotool click "$button"
    wait_for "the volume $expected after the wheel's button $button" volume_is "$expected"
  done
  menu=$(open_menu_at $((ix + iw / 2)) $((iy + ih / 2)))
  check_menu_items "$menu"
  choose n  # この曲はパス(&N): the second song plays
  running || fail "skipping the first of two songs ended the program"
  sleep 1
  running || fail "the second song did not play"
  # The tag items of the second song, for the screenshot.
  menu=$(open_menu_at $((ix + iw / 2)) $((iy + ih / 2)))
  place "$menu"
  xdotool mousemove $((x + w / 2)) $((y + h - 12))
  tag_menu() { windows | awk -v m="$menu" '$6 == "yes" && $5 > 64 && $1 != m { print $1; f = 1; exit } END { exit !f }'; }
  wait_for "the tag sub-menu opens" tag_menu >/dev/null
  sleep 0.3
  shot "$(tag_menu)" tag-menu
  choose Escape
  choose Escape
  open_menu_at $((ix + iw / 2)) $((iy + ih / 2)) >/dev/null
  choose x  # 終了(&X)
  expect_exit "exit item"

  # A second start hands its songs over as a drop, which replaces the queue. The missing one is
  # reported in a box that blocks nothing: the tray menu opens beside it. One skip is then a skip
  # of the last song, and the program ends once the box has been read.
  start "$work/first.mp3" "$work/second.mp3"
  wait_for "the icon appears again" icon_shown
  # A second start without files, while a song plays, opens the tray menu at the pointer.
  xdotool mousemove 300 300
  timeout 60 "$tunewell" >"$work/second-start.log" 2>&1 ||
    fail "the second start without files did not reach the running one ($(cat "$work/second-start.log"))"
  wait_for "the tray menu opens for a second start" menu_window >/dev/null
  read -r _ mx my _ _ _ < <(windows | awk '$6 == "yes" && $5 > 64') || fail "the menu has gone"
  [ "$mx,$my" = "300,300" ] || fail "the menu of a second start opened at $mx,$my, not at the pointer"
  choose Escape
  menu_closed() { ! menu_window >/dev/null; }
  wait_for "the menu of the second start closes" menu_closed

  timeout 60 "$tunewell" "$work/missing.mp3" "$work/second.mp3" >"$work/second-start.log" 2>&1 ||
    fail "the second start did not hand over ($(cat "$work/second-start.log"))"
  running || fail "the hand-over ended the running program"
  [ "$(windows | awk '$4 <= 64 && $5 <= 64' | wc -l)" = 1 ] || fail "a second icon"
  error_box() { windows | awk '$6 == "no" && $4 > 64 && $5 > 64 { print $1; found = 1; exit } END { exit !found }'; }
  box=$(find_window "the error box shows" error_box)
  read -r _ ix iy iw ih _ < <(icon_window) || fail "the icon has gone"
  menu=$(open_menu_at $((ix + iw / 2)) $((iy + ih / 2)))
  import -window root "$shots/error-box-and-menu-$suffix.png"
  shot "$box" error-box
  choose n
  sleep 1
  running || fail "the program ended before its error box was read"
  place "$box"
  xdotool mousemove $((x + w - 50)) $((y + h - 22)) click 1
  expect_exit "skipping the last song, the error box read"
else
  # The error box beside the main window, which stays while the song plays.
  error_box() { windows | awk '$6 == "no" && !($4 == 247 && $5 == 128) { print $1; found = 1; exit } END { exit !found }'; }
  box=$(find_window "the error box shows" error_box)
  main=$(main_window)
  [ -n "$main" ] || fail "the main window hid without a notification area"
  sleep 0.5
  shot "$box" error-box
  # Its OK button, at the lower right.
  place "$box"
  xdotool mousemove $((x + w - 50)) $((y + h - 22)) click 1
  box_closed() { ! error_box >/dev/null; }
  wait_for "the error box closes" box_closed
  running || fail "the program ended without a notification area"
  place "$main"
  menu=$(open_menu_at $((x + w / 2)) $((y + h / 2)))
  check_menu_items "$menu"
  choose x
  expect_exit "exit item of the window's menu"
fi
echo "screenshots in $shots"
