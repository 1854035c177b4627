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
# Usage: tests/shell/x11_check.sh [build dir] [runs]. Needs Xvfb, openbox,
# pcmanfm, xdotool, genisoimage and ImageMagick (screenshots go to the work
# folder it prints).
set -euo pipefail
cd "$(dirname "$0")/../.."
app="$PWD/${1:-build}/shell/quillarium"
runs="${2:-5}"
work="$(mktemp -d /tmp/ql-x11-XXXXXX)"
export DISPLAY=":$((50 + RANDOM % 40))" HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$HOME" "$work/target"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT
Xvfb "$DISPLAY" -screen 0 1280x900x24 >/dev/null 2>&1 & pids+=($!)
sleep 1
openbox >/dev/null 2>&1 & pids+=($!)
sleep 1
status=0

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
"$app" "$work/drag.iso" >"$work/app2.log" 2>&1 & pids+=($!)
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
  xdotool mousemove 220 150 click 1; sleep 0.3
  xdotool keydown ctrl mousemove 220 168 click 1 keyup ctrl; sleep 0.3
  xdotool mousemove 230 168 mousedown 1; sleep 0.2
  for s in $(seq 1 25); do xdotool mousemove $((230 + s * 30)) $((168 + s * 5)); sleep 0.05; done
  sleep 0.3
  xdotool mouseup 1
  for _ in $(seq 1 40); do
    [ "$(stat -c %s "$work/target/big.bin" 2>/dev/null)" = 3145728 ] && [ -f "$work/target/Folder/Sub/mid.bin" ] && break
    sleep 0.25
  done
  sleep 1
  (cd "$work/target" && find . -type f -exec md5sum {} + | sort -k2) >"$work/got.md5"
  if cmp -s "$work/got.md5" "$work/want.md5"; then ok=$((ok + 1)); else echo "drag $run: copies differ"; fi
done
import -window root "$work/drag.png"
echo "drag-out onto pcmanfm: $ok of $runs runs copied everything"
[ "$ok" -eq "$runs" ] || status=1
echo "screenshots and logs: $work"
exit $status
