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
echo "screenshots and logs: $work"
exit $status
