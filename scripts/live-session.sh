# shellcheck shell=bash
# Sourced by the live measurements (measure-usage, measure-wakeups) and scripts/screenshot: a
# private X display and a private sound server whose null sink plays a 1 kHz tone, in a fresh
# work folder `$work`, with the environment that has a program started from the script use both.
# A program started into `program` is ended by `stop_program`; on exit it is ended too, and the
# servers and the folder go.
#
#   source "$root/scripts/live-session.sh" NAME   (root: the source tree; NAME names the folder)

# shellcheck disable=SC2154  # root: set by the script that sources this one
# shellcheck source=scripts/lib.sh
source "$root/scripts/lib.sh"

work=$(mktemp -d "/tmp/$1.XXXXXX")
program=
stop_program() {
  if [[ -n $program ]] && kill -0 "$program" 2>/dev/null; then
    kill "$program" 2>/dev/null
    wait "$program" 2>/dev/null || true
  fi
  program=
}
end_live_session() {
  stop_program
  "$root/tests/support/sound-server" stop "$work/pulse" >/dev/null 2>&1 || true
  "$root/tests/support/display-server" stop "$work/x11" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap end_live_session EXIT

"$root/tests/support/display-server" start "$work/x11" >/dev/null
"$root/tests/support/sound-server" start "$work/pulse" >/dev/null
DISPLAY=$(<"$work/x11/display")
# Programs reach the server through these: vokamir directly, others through ALSA's pulse plugin.
export DISPLAY
pulse_client_environment "$work/pulse" "$work/pulse"
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime HOME=$work
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
pactl load-module module-sine frequency=1000 >/dev/null
