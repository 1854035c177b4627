#!/usr/bin/env bash
# Runs a program on a private Xvfb server with Qt's X11 platform, for the
# checks that need a real X server. The display is a free one, or the one
# QL_X11_DISPLAY names. Exits 77 (skipped) where there is no Xvfb.
set -u
if ! command -v Xvfb >/dev/null; then
  echo "SKIP   : Xvfb is not installed"
  exit 77
fi
work="$(mktemp -d /tmp/ql-xvfb-XXXXXX)"
if [ -n "${QL_X11_DISPLAY:-}" ]; then
  Xvfb "$QL_X11_DISPLAY" -screen 0 1024x768x24 -nolisten tcp 2>"$work/log" &
  xvfb=$!
  for _ in $(seq 1 100); do [ -S "/tmp/.X11-unix/X${QL_X11_DISPLAY#:}" ] && break; sleep 0.05; done
  display="$QL_X11_DISPLAY"
else
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/log" &
  xvfb=$!
  for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.05; done
  display=":$(head -1 "$work/display")"
fi
if [ "$display" = ":" ] || ! kill -0 "$xvfb" 2>/dev/null; then
  echo "Xvfb did not start:"; cat "$work/log"
  kill "$xvfb" 2>/dev/null; rm -rf "$work"
  exit 1
fi
DISPLAY="$display" QT_QPA_PLATFORM=xcb "$@"
status=$?
kill "$xvfb"; wait "$xvfb" 2>/dev/null
rm -rf "$work"
exit $status
