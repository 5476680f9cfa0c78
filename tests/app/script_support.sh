# Sourced by the program's end-to-end scripts: a work folder and background processes (pids) that
# go when the script ends, failing with a message (after the script's own before_failing, where it
# defines one), whether the program started last ($app) still runs, and a sound server.

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  if declare -F before_failing >/dev/null; then before_failing; fi
  exit 1
}

# A program that has ended but is not yet waited for is a zombie: not running.
running() { [ -r "/proc/$app/status" ] && ! grep -q '^State:.*zombie' "/proc/$app/status"; }

# Sound: the session's sound server, or a null sink of our own that plays in real time. Exits 77
# (a skip) when neither can be had.
use_sound_server() {
  pactl info >/dev/null 2>&1 && return 0
  command -v pulseaudio >/dev/null || { echo "SKIP: no sound server and no pulseaudio"; exit 77; }
  mkdir -p "$work/pulse"
  cat >"$work/pulse/null.pa" <<EOF
load-module module-null-sink sink_name=tunewell_e2e rate=44100 channels=2
set-default-sink tunewell_e2e
load-module module-native-protocol-unix auth-anonymous=1 socket=$work/pulse/native
EOF
  HOME=$work/pulse pulseaudio --daemonize=no --exit-idle-time=-1 -n -F "$work/pulse/null.pa" \
    --disable-shm=true >/dev/null 2>&1 &
  pids+=($!)
  export PULSE_SERVER=unix:$work/pulse/native
  for _ in $(seq 300); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl info >/dev/null 2>&1 || { echo "SKIP: pulseaudio did not start"; exit 77; }
}

# Waits, with a limit that a loaded machine keeps well inside, for a command to succeed; fails
# with the message when it does not, or at once when the program ($app) has ended.
wait_for() {
  local what=$1
  shift
  for _ in $(seq 300); do
    "$@" && return 0
    running || fail "$what: tunewell ended ($(cat "$work/tunewell.log" 2>/dev/null))"
    sleep 0.1
  done
  fail "$what"
}

# Waits for the program to end by itself; fails when it does not, or ends with an error.
expect_exit() {
  for _ in $(seq 300); do
    if ! running; then
      wait "$app" || fail "$1: tunewell exited with status $? ($(cat "$work/tunewell.log"))"
      return 0
    fi
    sleep 0.1
  done
  fail "$1: tunewell is still running ($(grep ^State: "/proc/$app/status"))"
}

# A notification area is ready once it owns the tray selection of the screen (TW_SELECTION_OWNER:
# tests/app/x_selection_owner.cpp).
wait_for_tray_host() {
  "${TW_SELECTION_OWNER:?}" _NET_SYSTEM_TRAY_S0 120 || fail "the tray host did not start"
}
