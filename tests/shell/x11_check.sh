#!/usr/bin/env bash
# The checks that need a real X server, a window manager and a real file
# manager, run by hand (CI has no pcmanfm): Xvfb with openbox, the program
# and pcmanfm side by side, driven with xdotool.
#   1. Keyboard after File > Open: a path typed into the open dialog, taken
#      with Return while the name completer offers it; afterwards no popup
#      may be left on screen and Ctrl+O must show the dialog again.
#   2. Drag-out: a 3 MB file and a folder dragged onto pcmanfm's folder
#      window (press on a row, move in steps, release), RUNS times; every
#      run must leave exact copies there.
#   3. Drag-out from two windows of the program in turn (A, B, A, B): each
#      drag must leave its own window's copies, whoever dragged before.
#   4. Drop-to-open, then drag-out: an image dragged from a pcmanfm window
#      onto a fresh program, its entries dragged back out; twice, the second
#      time with another image.
#   5. The window's keyboard and texts (window_keys_checks below): shortcuts
#      after every kind of modal dialog, menus by their access keys, the
#      status bar's selection text at the default size, a file whose path is
#      not UTF-8 from the command line and from pcmanfm, the wait of a
#      manual update check on a server that never answers (Cancel, and the
#      limit), Extract after a context menu on empty space, F10, Escape in
#      the overwrite dialog, the columns and a second session's label in
#      screenshots, a drag that hovers over pcmanfm and is cancelled, and
#      SIGTERM, SIGINT and SIGHUP, which must take the temporary folder.
#      QL_X11_CHECKS=keys runs only these. They also need python3 and a C
#      compiler with the Xfixes headers.
# Usage: tests/shell/x11_check.sh [build dir] [runs]; QL_X11_DISPLAY picks
# the X display (a random one otherwise). Needs Xvfb, openbox,
# pcmanfm, xdotool, genisoimage and ImageMagick (screenshots go to the work
# folder it prints).
set -euo pipefail
cd "$(dirname "$0")/../.."
app="$PWD/${1:-build}/shell/quillarium"
runs="${2:-5}"
work="$(mktemp -d /tmp/ql-x11-XXXXXX)"
export DISPLAY="${QL_X11_DISPLAY:-:$((50 + RANDOM % 40))}" HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$HOME" "$work/target"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT
Xvfb "$DISPLAY" -screen 0 1280x900x24 >/dev/null 2>&1 & pids+=($!)
sleep 1
openbox >/dev/null 2>&1 & pids+=($!)
sleep 1
status=0

# --- 5. The window's keyboard and texts -------------------------------------
wk_has() { xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; }
# Waits up to $2 tenths of a second for a window named like $1 to show.
wk_wait() { for _ in $(seq 1 "${2:-40}"); do wk_has "$1" && return 0; sleep 0.1; done; return 1; }
wk_wait_gone() { for _ in $(seq 1 "${2:-40}"); do wk_has "$1" || return 0; sleep 0.1; done; return 1; }
wk_main='Kavrel Quillarium v1\.10$'
wk_start() {
  "$app" "$@" >>"$work/keys-app.log" 2>&1 & wk_pid=$!; pids+=($wk_pid)
  wk_wait "$wk_main" 50 || true
  sleep 1
  xdotool windowactivate --sync "$(xdotool search --onlyvisible --name "$wk_main" | head -1)" 2>/dev/null || true
  sleep 0.3
}
wk_stop() { kill "$wk_pid" 2>/dev/null || true; wait "$wk_pid" 2>/dev/null || true; }
# Ctrl+O must bring the open dialog up; it is closed again with Escape.
wk_ctrl_o() {
  xdotool key ctrl+o
  if wk_wait '^Open$' 30; then xdotool key Escape; wk_wait_gone '^Open$' 30; sleep 0.3; return 0; fi
  return 1
}
wk_result() {  # name, failures
  if [ "$2" -eq 0 ]; then echo "$1: OK"; else echo "$1: FAILED ($2)"; status=1; fi
}

# Shortcuts after each modal dialog: extraction (folder dialog, progress),
# overwrite with rename, settings, file association, about, a message box.
wk_keys_after_dialogs() {
  local failed=0 run
  wk_start "$PWD/resources/samples/sample.iso"
  for run in 1 2 3 4 5 6; do
    mkdir -p "$work/keys-out$run"
    xdotool key alt+e
    if ! wk_wait '^Find Directory$' 30; then echo "  extract $run: no folder dialog"; failed=$((failed + 1)); continue; fi
    xdotool type --delay 20 "$work/keys-out$run"; sleep 0.3; xdotool key Return
    for _ in $(seq 1 100); do [ -f "$work/keys-out$run/README.TXT" ] && ! wk_has '^Find Directory$' && break; sleep 0.1; done
    sleep 0.5
    wk_ctrl_o || { echo "  Ctrl+O after extraction $run: nothing"; failed=$((failed + 1)); }
  done
  import -window root "$work/keys-after-extract.png"
  # Once more into the first folder: every file asks; the first is renamed.
  xdotool key alt+e
  wk_wait '^Find Directory$' 30 && { xdotool type --delay 20 "$work/keys-out1"; sleep 0.3; xdotool key Return; }
  if wk_wait '^Confirm file replace$' 30; then
    xdotool key alt+r
    if wk_wait '^Rename$' 30; then xdotool key Return; wk_wait_gone '^Rename$' 30; else echo "  no rename dialog"; failed=$((failed + 1)); fi
    for _ in $(seq 1 20); do wk_wait '^Confirm file replace$' 10 || break; xdotool key Return; sleep 0.3; done
    sleep 0.5
    wk_ctrl_o || { echo "  Ctrl+O after the overwrite dialogs: nothing"; failed=$((failed + 1)); }
  else
    echo "  no overwrite dialog"; failed=$((failed + 1))
  fi
  local keys title
  for pair in "alt+o s|^Settings\.\.\.$|Escape" "alt+o a|^File association$|Escape" "alt+h a|^About Quillarium$|Return"; do
    IFS='|' read -r keys title close <<<"$pair"
    xdotool key ${keys%% *}; sleep 0.3; xdotool key ${keys##* }
    if wk_wait "$title" 30; then
      xdotool key "$close"; wk_wait_gone "$title" 30; sleep 0.3
      wk_ctrl_o || { echo "  Ctrl+O after $title: nothing"; failed=$((failed + 1)); }
    else
      echo "  $keys did not show $title"; failed=$((failed + 1))
    fi
  done
  # A message box: a file that is no image.
  head -c 4096 /dev/zero >"$work/keys-junk.iso"
  xdotool key ctrl+o
  if wk_wait '^Open$' 30; then
    xdotool type --delay 20 "$work/keys-junk.iso"; sleep 0.5; xdotool key Return
    sleep 1; xdotool key Return; sleep 0.5
    wk_ctrl_o || { echo "  Ctrl+O after a message box: nothing"; failed=$((failed + 1)); }
  fi
  import -window root "$work/keys-after-dialogs.png"
  wk_stop
  wk_result "shortcuts after modal dialogs" "$failed"
}

# Menus and their items by access keys.
wk_menu_keys() {
  local failed=0
  wk_start
  xdotool key alt+f; sleep 0.4; import -window root "$work/keys-menu-file.png"; xdotool key o
  if wk_wait '^Open$' 30; then xdotool key Escape; wk_wait_gone '^Open$' 30; else echo "  Alt+F, O: no open dialog"; failed=$((failed + 1)); fi
  xdotool key alt+o; sleep 0.4; import -window root "$work/keys-menu-options.png"; xdotool key s
  if wk_wait '^Settings\.\.\.$' 30; then xdotool key Escape; wk_wait_gone '^Settings' 30; else echo "  Alt+O, S: no settings"; failed=$((failed + 1)); fi
  xdotool key alt+h; sleep 0.4; import -window root "$work/keys-menu-help.png"; xdotool key a
  if wk_wait '^About Quillarium$' 30; then xdotool key Return; wk_wait_gone '^About' 30; else echo "  Alt+H, A: no about box"; failed=$((failed + 1)); fi
  wk_stop
  wk_result "menus by access keys" "$failed"
}

# The selection text of 3 folders and 2 files, checked on this display by
# the window's own test, and a screenshot of it.
wk_status_panel() {
  local failed=0 tree="$work/keys-status"
  mkdir -p "$tree/d1" "$tree/d2" "$tree/d3"
  head -c 5000 /dev/zero >"$tree/a.bin"; head -c 2500 /dev/zero >"$tree/b.bin"
  genisoimage -quiet -J -r -o "$work/keys-status.iso" "$tree"
  wk_start "$work/keys-status.iso"
  xdotool key ctrl+a; sleep 0.5
  import -window root "$work/keys-status.png"
  wk_stop
  QT_QPA_PLATFORM=xcb "${app%/shell/quillarium}/tests/shell/shell_main_test" selectionTextShowsWhole \
    >"$work/keys-status-test.log" 2>&1 || { failed=1; grep -m3 FAIL -A2 "$work/keys-status-test.log"; }
  wk_result "status panel text at the default size" "$failed"
}

# A path whose folder and file names are not UTF-8, from the command line.
wk_non_utf8() {
  local failed=0 dir file title
  dir="$work/bad$(printf '\xff\xfe')-dir"; file="$dir/x$(printf '\xe9').iso"
  mkdir -p "$dir"; cp "$PWD/resources/samples/sample.iso" "$file"
  wk_start "$file"
  title=$(xdotool search --onlyvisible --name "$wk_main" getwindowname %@ 2>/dev/null | head -1)
  import -window root "$work/keys-non-utf8.png"
  case "$title" in
    *"bad"$'\xef\xbf\xbd\xef\xbf\xbd'"-dir/x"$'\xef\xbf\xbd'".iso - Kavrel Quillarium v1.10") ;;
    *) echo "  title: $title"; failed=$((failed + 1)) ;;
  esac
  # The image's files extract.
  xdotool key alt+e
  wk_wait '^Find Directory$' 30 && { xdotool key ctrl+a; xdotool type --delay 20 "$work/keys-out-utf8"; }
  mkdir -p "$work/keys-out-utf8"; sleep 0.3; xdotool key Return
  for _ in $(seq 1 100); do [ -f "$work/keys-out-utf8/README.TXT" ] && break; sleep 0.1; done
  [ -f "$work/keys-out-utf8/README.TXT" ] || {
    echo "  nothing extracted"; failed=$((failed + 1)); import -window root "$work/keys-non-utf8-extract.png"
  }
  wk_stop
  # Dropped from pcmanfm onto an empty window: a click on the file's icon,
  # a press, a few short moves past the drag threshold, then onto the list.
  wk_start
  xdotool windowmove "$(xdotool search --onlyvisible --name "$wk_main" | head -1)" 0 0
  # A window of its own, found by its folder's name: a pcmanfm of the checks
  # before may still run and would otherwise take the folder as a new tab.
  pcmanfm -n "$dir" >"$work/keys-pcmanfm.log" 2>&1 & local pcm_pid=$!; pids+=($pcm_pid)
  sleep 3
  local pcm; pcm=$(xdotool search --onlyvisible --name 'bad.*-dir$' | head -1)
  xdotool windowmove "$pcm" 700 0 windowsize "$pcm" 560 500; sleep 1
  # A drag that pcmanfm took for a click is tried again.
  for _ in 1 2 3; do
    xdotool mousemove 907 118 click 1; sleep 0.5; xdotool mousedown 1; sleep 0.3
    for i in $(seq 1 10); do xdotool mousemove $((907 - i * 2)) $((118 + i)); sleep 0.05; done
    for i in $(seq 1 30); do xdotool mousemove $((887 - i * 18)) $((128 + i * 4)); sleep 0.08; done
    sleep 0.5; xdotool mousemove 370 250; sleep 0.5; xdotool mouseup 1; sleep 2
    title=$(xdotool search --onlyvisible --name "$wk_main" getwindowname %@ 2>/dev/null | head -1)
    [ "$title" != "Kavrel Quillarium v1.10" ] && break
  done
  import -window root "$work/keys-non-utf8-drop.png"
  case "$title" in
    *"-dir/x"$'\xef\xbf\xbd'".iso - Kavrel Quillarium v1.10") ;;
    *) echo "  after the drop from pcmanfm: $title"; failed=$((failed + 1)) ;;
  esac
  kill "$pcm_pid" 2>/dev/null || true
  wk_stop
  wk_result "a path that is not UTF-8" "$failed"
}

# "Check for updates..." against a server that accepts and never answers:
# a small wait with a Cancel button comes up, the pointer over the window
# shows the wait and the window repaints; Escape ends it at once without a
# message. Left alone, the check gives up after about 20 s with its message.
wk_update_wait() {
  local failed=0 port start elapsed idle busy=0 i
  python3 -c '
import socket, sys
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 0)); s.listen(8); print(s.getsockname()[1], flush=True)
held = []
while True: held.append(s.accept()[0])
' >"$work/keys-port" & pids+=($!)
  for _ in $(seq 1 100); do [ -s "$work/keys-port" ] && break; sleep 0.1; done
  port=$(cat "$work/keys-port")
  mkdir -p "$XDG_CONFIG_HOME/Kavrel"
  printf '[General]\nWebServer=http://127.0.0.1:%s\nUpdates=4\n' "$port" >"$XDG_CONFIG_HOME/Kavrel/Quillarium.conf"
  cc -O -o "$work/cursor" -x c - -lXfixes -lX11 <<'C'
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <stdio.h>
/* The pointer's shape now, as a size and a hash of its pixels. */
int main(void) {
  Display* d = XOpenDisplay(NULL);
  XFixesCursorImage* c = d ? XFixesGetCursorImage(d) : NULL;
  if (!c) return 1;
  unsigned long h = 5381;
  for (int i = 0; i < c->width * c->height; ++i) h = h * 33 + (c->pixels[i] & 0xffffffffUL);
  printf("%dx%d+%d+%d-%lx\n", c->width, c->height, c->xhot, c->yhot, h & 0xffffffffUL);
  return 0;
}
C
  wk_start
  local w; w=$(xdotool search --onlyvisible --name "$wk_main" | head -1)
  xdotool windowmove "$w" 100 100; sleep 0.5
  # The pointer in the list's corner, clear of the wait in the middle.
  xdotool mousemove 300 480; sleep 0.3; idle=$("$work/cursor")
  xdotool key alt+h; sleep 0.3; xdotool key u; sleep 1.5
  [ "$(xdotool search --onlyvisible --name "$wk_main" | wc -l)" -ge 2 ] || { echo "  no wait shown"; failed=$((failed + 1)); }
  for i in 1 2 3; do
    xdotool mousemove $((300 + i * 20)) 480; sleep 0.3
    [ "$("$work/cursor")" != "$idle" ] && busy=$((busy + 1))
  done
  [ "$busy" -eq 3 ] || { echo "  the pointer showed the wait $busy of 3 times"; failed=$((failed + 1)); }
  # Hidden and shown again while it waits: the window must paint itself.
  xdotool windowminimize "$w"; sleep 0.5; xdotool windowmap "$w"; sleep 1
  import -window root "$work/keys-update-wait.png"
  local colours; colours=$(convert "$work/keys-update-wait.png" -crop 600x380+110+110 +repage -format %k info:)
  [ "$colours" -gt 20 ] || { echo "  the window did not repaint ($colours colours)"; failed=$((failed + 1)); }
  # Escape in the wait: gone at once, and nothing said.
  xdotool windowactivate --sync "$(xdotool search --onlyvisible --name "$wk_main" | tail -1)" 2>/dev/null || true
  xdotool key Escape; sleep 1
  [ "$(xdotool search --onlyvisible --name "$wk_main" | wc -l)" -eq 1 ] || { echo "  Escape left the wait"; failed=$((failed + 1)); }
  sleep 2
  [ "$(xdotool search --onlyvisible --name "$wk_main" | wc -l)" -eq 1 ] || { echo "  a message after Cancel"; failed=$((failed + 1)); }
  import -window root "$work/keys-update-cancelled.png"
  # Left alone: the message after the limit, in a window of its own once
  # the wait has gone.
  xdotool windowactivate --sync "$w" 2>/dev/null || true
  start=$(date +%s)
  xdotool key alt+h; sleep 0.3; xdotool key u; sleep 1.5
  local wait_id other=""
  wait_id=$(xdotool search --onlyvisible --name "$wk_main" | grep -vx "$w" | head -1)
  for _ in $(seq 1 300); do
    other=$(xdotool search --onlyvisible --name "$wk_main" | grep -vx "$w" | grep -vx "${wait_id:-none}" | head -1 || true)
    [ -n "$other" ] && break; sleep 0.1
  done
  elapsed=$(( $(date +%s) - start ))
  import -window root "$work/keys-update-end.png"
  [ -n "$other" ] || { echo "  no message after the limit"; failed=$((failed + 1)); }
  { [ "$elapsed" -ge 15 ] && [ "$elapsed" -le 30 ]; } || { echo "  the check ended after $elapsed s"; failed=$((failed + 1)); }
  xdotool key Return; sleep 0.5
  wk_stop
  rm -f "$XDG_CONFIG_HOME/Kavrel/Quillarium.conf"
  wk_result "update check on a silent server" "$failed"
}

# The list after a day of use: a context menu on empty space, then a click
# on a file: Alt+E must bring the folder dialog. F10 opens the File menu,
# whose "o" is Open. A second extraction into the same folder asks to
# replace; Escape answers Cancel: the run ends, no further question. The
# columns at the first size, a floppy's included, and the label of the
# first session's page are in the screenshots.
wk_window_looks() {
  local failed=0
  wk_start "$PWD/resources/samples/sample.iso"
  local w; w=$(xdotool search --onlyvisible --name "$wk_main" | head -1)
  xdotool windowmove "$w" 0 0; sleep 0.5
  xdotool mousemove 400 400 click 3; sleep 0.5; xdotool key Escape; sleep 0.3
  xdotool mousemove 220 150 click 1; sleep 0.3
  import -window root "$work/looks-after-context-menu.png"
  xdotool key alt+e
  if wk_wait '^Find Directory$' 30; then xdotool key Escape; wk_wait_gone '^Find Directory$' 30; else echo "  Alt+E after the context menu: nothing"; failed=$((failed + 1)); fi
  xdotool key F10; sleep 0.5; import -window root "$work/looks-f10.png"; xdotool key o
  if wk_wait '^Open$' 30; then xdotool key Escape; wk_wait_gone '^Open$' 30; else echo "  F10, O: no open dialog"; failed=$((failed + 1)); fi
  mkdir -p "$work/looks-out"
  local run
  for run in 1 2; do
    xdotool key ctrl+a alt+e
    wk_wait '^Find Directory$' 30 && { xdotool type --delay 20 "$work/looks-out"; sleep 0.3; xdotool key Return; }
    [ $run = 1 ] && for _ in $(seq 1 100); do [ -f "$work/looks-out/README.TXT" ] && break; sleep 0.1; done
    sleep 1
  done
  if wk_wait '^Confirm file replace$' 30; then
    import -window root "$work/looks-replace.png"
    xdotool key Escape; sleep 1
    wk_has '^Confirm file replace$' && { echo "  Escape did not end the run"; failed=$((failed + 1)); xdotool key alt+c; }
  else
    echo "  no overwrite question"; failed=$((failed + 1))
  fi
  wk_stop
  wk_start "$PWD/tests/fixtures/atari/atari_ds.st"
  import -window root "$work/looks-floppy-columns.png"
  wk_stop
  mkdir -p "$XDG_CONFIG_HOME/Kavrel"
  printf '[General]\nShowAllSessions=true\n' >"$XDG_CONFIG_HOME/Kavrel/Quillarium.conf"
  wk_start "$PWD/tests/fixtures/described/twosession.ccd"
  w=$(xdotool search --onlyvisible --name "$wk_main" | head -1)
  xdotool windowmove "$w" 0 0; sleep 0.5
  xdotool mousemove 40 130 click 1; sleep 0.5
  import -window root "$work/looks-first-session.png"
  wk_stop
  rm -f "$XDG_CONFIG_HOME/Kavrel/Quillarium.conf"
  wk_result "context menu, F10, Escape to replace" "$failed"
}

# A drag that only hovers over pcmanfm extracts nothing, and after Escape
# nothing is left in the temporary folder; SIGTERM, SIGINT and SIGHUP each
# end the program and take its temporary folder along.
wk_drag_cancel_and_signals() {
  local failed=0 tmp="$work/tmp" sig
  mkdir -p "$tmp" "$work/hover-target"
  TMPDIR="$tmp" wk_start "$PWD/resources/samples/sample.iso"
  local w; w=$(xdotool search --onlyvisible --name "$wk_main" | head -1)
  xdotool windowmove "$w" 0 0
  pcmanfm -n "$work/hover-target" >"$work/hover-pcmanfm.log" 2>&1 & local pcm_pid=$!; pids+=($pcm_pid)
  sleep 3
  local pcm; pcm=$(xdotool search --onlyvisible --name '^hover-target$' | head -1)
  xdotool windowmove "$pcm" 700 0 windowsize "$pcm" 560 500; sleep 1
  xdotool mousemove 220 150 click 1; sleep 0.3; xdotool mousedown 1; sleep 0.2
  for s in $(seq 1 25); do xdotool mousemove $((220 + s * 30)) 150; sleep 0.05; done
  sleep 2
  import -window root "$work/hover.png"
  [ -z "$(find "$tmp" -path '*~ZQT*/drag-*' -print -quit)" ] || { echo "  the hover extracted"; failed=$((failed + 1)); }
  xdotool key Escape; sleep 0.3; xdotool mouseup 1; sleep 1
  [ -z "$(find "$tmp" -path '*~ZQT*/drag-*' -print -quit)" ] || { echo "  copies left after Escape"; failed=$((failed + 1)); }
  [ -z "$(ls -A "$work/hover-target")" ] || { echo "  Escape dropped"; failed=$((failed + 1)); }
  kill "$pcm_pid" 2>/dev/null || true
  wk_stop
  for sig in TERM INT HUP; do
    rm -rf "${tmp:?}"/*
    TMPDIR="$tmp" wk_start
    [ -n "$(find "$tmp" -maxdepth 1 -name '~ZQT*' -print -quit)" ] || { echo "  no temporary folder"; failed=$((failed + 1)); }
    kill -s "$sig" "$wk_pid"
    for _ in $(seq 1 50); do kill -0 "$wk_pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$wk_pid" 2>/dev/null && { echo "  SIG$sig did not end it"; failed=$((failed + 1)); }
    [ -z "$(find "$tmp" -maxdepth 1 -name '~ZQT*' -print -quit)" ] || { echo "  SIG$sig left the temporary folder"; failed=$((failed + 1)); }
    wk_stop
  done
  wk_result "a hover and Escape leave nothing; end signals remove the temporary folder" "$failed"
}

window_keys_checks() {
  wk_keys_after_dialogs
  wk_menu_keys
  wk_status_panel
  wk_non_utf8
  wk_update_wait
  wk_window_looks
  wk_drag_cancel_and_signals
}
if [ "${QL_X11_CHECKS:-all}" = keys ]; then
  window_keys_checks
  echo "screenshots and logs: $work"
  exit $status
fi

# Selects the rows Folder and big.bin of the program window placed at (0,
# $1), drags them onto the middle of pcmanfm's folder window and compares
# what arrived there with the checksums in $2.
drag_rows_out() {
  local top=$1 want=$2 s
  rm -rf "${work:?}/target/"*; sleep 0.5
  xdotool mousemove 220 $((top + 150)) click 1; sleep 0.3
  xdotool keydown ctrl mousemove 220 $((top + 168)) click 1 keyup ctrl; sleep 0.3
  xdotool mousemove 230 $((top + 168)) mousedown 1; sleep 0.2
  for s in $(seq 1 25); do xdotool mousemove $((230 + s * 30)) $((top + 168 + s * (132 - top) / 25)); sleep 0.05; done
  sleep 0.3
  xdotool mouseup 1
  for _ in $(seq 1 40); do
    [ "$(stat -c %s "$work/target/big.bin" 2>/dev/null)" = 3145728 ] && [ -f "$work/target/Folder/Sub/mid.bin" ] && break
    sleep 0.25
  done
  sleep 1
  (cd "$work/target" && find . -type f -exec md5sum {} + | sort -k2) >"$work/got.md5"
  cmp -s "$work/got.md5" "$want"
}

# A second image with the same rows and other bytes, so that copies show
# which window made them.
make_second_image() {
  [ -f "$work/drag2.iso" ] && return
  cp -r "$work/tree" "$work/tree2"
  head -c 3145728 /dev/urandom >"$work/tree2/big.bin"
  head -c 200000 /dev/urandom >"$work/tree2/Folder/Sub/mid.bin"
  genisoimage -quiet -J -r -V DRAGTEST -o "$work/drag2.iso" "$work/tree2"
  (cd "$work/tree2" && find . -type f -exec md5sum {} + | sort -k2) >"$work/want2.md5"
}

# 3. Two windows of the program, dragging in turn.
check_two_windows() {
  make_second_image
  local a b wa wb ok=0 turn
  "$app" "$work/drag.iso" >"$work/app3a.log" 2>&1 & a=$!; pids+=($a)
  "$app" "$work/drag2.iso" >"$work/app3b.log" 2>&1 & b=$!; pids+=($b)
  sleep 3
  wa="$(xdotool search --all --pid "$a" --name "Kavrel Quillarium" | head -1)"
  wb="$(xdotool search --all --pid "$b" --name "Kavrel Quillarium" | head -1)"
  xdotool windowmove "$wa" 0 0; xdotool windowmove "$wb" 0 430
  sleep 1
  for turn in A B A B; do
    if [ $turn = A ]; then drag_rows_out 0 "$work/want.md5"; else drag_rows_out 430 "$work/want2.md5"; fi &&
      ok=$((ok + 1)) || echo "drag from window $turn: copies differ"
  done
  import -window root "$work/two-windows.png"
  echo "drag-out from two windows in turn (A, B, A, B): $ok of 4 drags copied everything"
  [ "$ok" -eq 4 ] || status=1
  kill "$a" "$b"; sleep 0.5
}

# 4. An image dropped from a pcmanfm window onto the program, then its
# entries dragged out, twice. The file manager's drag is slower to start
# than ours: a few small moves first, then the way over.
check_drop_to_open() {
  make_second_image
  local app4 win src ok=0 round iso want x fx=908 fy=660 s
  mkdir -p "$work/src"
  cp "$work/drag.iso" "$work/drag2.iso" "$work/src/"
  "$app" >"$work/app4.log" 2>&1 & app4=$!; pids+=($app4)
  pcmanfm -n "$work/src" >>"$work/pcmanfm.log" 2>&1
  sleep 3
  win="$(xdotool search --all --pid "$app4" --name "Kavrel Quillarium" | head -1)"
  xdotool windowmove "$win" 0 0
  src="$(xdotool search --name '^src$' | head -1)"
  xdotool windowmove "$src" 700 540 windowsize "$src" 560 340
  sleep 1
  for round in 1 2; do
    if [ $round = 1 ]; then iso=drag.iso want="$work/want.md5" x=$fx; else iso=drag2.iso want="$work/want2.md5" x=$((fx + 90)); fi
    # One drop, no second try: the first must open the image.
    xdotool windowactivate --sync "$src"; sleep 0.5
    xdotool mousemove "$x" "$fy"; sleep 0.2; xdotool mousedown 1; sleep 0.3
    for s in $(seq 1 10); do xdotool mousemove $((x - s * 2)) $((fy - s * 2)); sleep 0.05; done
    for s in $(seq 1 30); do xdotool mousemove $((x - 20 + (420 - x) * s / 30)) $((fy - 20 + (270 - fy) * s / 30)); sleep 0.05; done
    sleep 0.5; xdotool mousemove 405 255; sleep 0.3; xdotool mouseup 1; sleep 2
    import -window root "$work/drop-$round.png"
    if ! xdotool search --all --pid "$app4" --name "$iso - Kavrel" >/dev/null 2>&1; then
      echo "drop-to-open $round: $iso not opened (see $work/drop-$round.png)"; continue
    fi
    drag_rows_out 0 "$want" && ok=$((ok + 1)) || echo "drag-out after drop-to-open $round: copies differ"
  done
  import -window root "$work/drop-then-drag.png"
  echo "drop-to-open, then drag-out: $ok of 2 rounds copied everything"
  [ "$ok" -eq 2 ] || status=1
  kill "$app4"; sleep 0.5
}

# 1. Keyboard after the open dialog.
"$app" >"$work/app1.log" 2>&1 & app_pid=$!; pids+=($app_pid)
sleep 2
xdotool windowactivate --sync "$(xdotool search --name "Kavrel Quillarium" | head -1)"
xdotool key ctrl+o; sleep 1
sample="$PWD/resources/samples/sample.iso"
xdotool type --delay 50 "${sample%???}"; sleep 1
xdotool type --delay 50 "${sample: -3}"; sleep 0.7
xdotool key Return; sleep 1.5
popups=$( (xdotool search --onlyvisible --name '^quillarium$' 2>/dev/null || true) | wc -l)
xdotool key ctrl+o; sleep 1
import -window root "$work/open-dialog.png"
if [ "$popups" -eq 0 ] && xdotool search --onlyvisible --name '^Open$' >/dev/null 2>&1; then
  echo "keyboard after File > Open: OK"
else
  echo "keyboard after File > Open: FAILED ($popups popups left; see $work/open-dialog.png)"; status=1
fi
kill "$app_pid"; sleep 0.5

# 2. Drag-out onto pcmanfm.
mkdir -p "$work/tree/Folder/Sub"
head -c 3145728 /dev/urandom >"$work/tree/big.bin"
for i in 1 2 3; do echo "file $i" >"$work/tree/Folder/f$i.txt"; done
head -c 200000 /dev/urandom >"$work/tree/Folder/Sub/mid.bin"
genisoimage -quiet -J -r -V DRAGTEST -o "$work/drag.iso" "$work/tree"
(cd "$work/tree" && find . -type f -exec md5sum {} + | sort -k2) >"$work/want.md5"
"$app" "$work/drag.iso" >"$work/app2.log" 2>&1 & app_pid=$!; pids+=($app_pid)
pcmanfm "$work/target" >"$work/pcmanfm.log" 2>&1 & pids+=($!)
sleep 3
xdotool windowmove "$(xdotool search --name "Kavrel Quillarium" | head -1)" 0 0
pcm="$(xdotool search --name '^target$' | head -1)"
xdotool windowmove "$pcm" 700 0 windowsize "$pcm" 560 500
sleep 1
# Rows of the list at the window's place: Folder, then big.bin.
ok=0
for run in $(seq 1 "$runs"); do
  rm -rf "${work:?}/target/"*; sleep 0.5
  if drag_rows_out 0 "$work/want.md5"; then ok=$((ok + 1)); else echo "drag $run: copies differ"; fi
done
import -window root "$work/drag.png"
echo "drag-out onto pcmanfm: $ok of $runs runs copied everything"
[ "$ok" -eq "$runs" ] || status=1
kill "$app_pid"; sleep 0.5

check_two_windows
check_drop_to_open
window_keys_checks
echo "screenshots and logs: $work"
exit $status
