#!/usr/bin/env bash
# Runs a command on a private Xvfb display. Xvfb picks a free display number itself
# (-displayfd), so parallel runs never race for one as "xvfb-run -a" can.
set -euo pipefail
if (($# == 0)); then
  echo "usage: with-display.sh COMMAND [ARGS...]" >&2
  exit 2
fi
workdir="$(mktemp -d /tmp/ossel-display-XXXXXX)"
cleanup() {
  [[ -n "${xvfb_pid:-}" ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$workdir"
}
trap cleanup EXIT
mkfifo "$workdir/displayfd"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$workdir/displayfd" 2>"$workdir/xvfb.log" &
xvfb_pid=$!
if ! read -r -t 20 display <"$workdir/displayfd"; then
  echo "with-display.sh: Xvfb did not start:" >&2
  cat "$workdir/xvfb.log" >&2
  exit 2
fi
export DISPLAY=":$display"
unset WAYLAND_DISPLAY
status=0
"$@" || status=$?
exit "$status"
