#!/usr/bin/env bash
# The benchmark: every work of the performance goals, ours against its peer
# on the same image, in one run, with the machine's load at the time.
#
#   bench/run.sh            full run: medians of 5 after a warm-up, writes bench/RESULTS.md
#   bench/run.sh --quick    small images, one run after the warm-up, in about a minute;
#                           writes WORK/RESULTS-quick.md only
#   options: --runs N (timed runs per command), --results FILE (where to write)
#   environment: BENCH_WORK (the work folder, default build-bench/work, which
#                keeps the images between runs), QLEXTRACT, QLWINDOW,
#                TREEFLOOR and CABTREE (tools already built; by default all
#                four are built in build-bench, RelWithDebInfo as CI builds)
#
# Images (made once, kept in WORK/images-MODE; remove a file to make it again):
#   small.iso       20,000 files of 1,500 bytes in 200 folders, genisoimage -J
#   small.tar       the same tree, for GNU tar as the reference of what is possible
#   small-udf.iso   the same tree, genisoimage -udf (ISO 9660 + UDF; both tools read the UDF)
#   small.rar       the same tree, rar a -ma5 -m3
#   folders-N.rar   N folders side by side, each with one small file, rar a -ma5
#                   (N = 10,000 and 40,000)
#   big.iso         1 GiB + 3 x 100 MiB of random bytes, genisoimage -J
#   big-udf.iso     the same files, genisoimage -udf -J (a UDF bridge)
#   big.rar         the same files, rar a -ma5 -m3
#   flat-N.iso      N files of 64 bytes side by side in the root, genisoimage -J,
#                   for the window's open of one big folder (N = 20,000 and 100,000)
#   cab/data1.hdr   the small tree as a cabinet set (data1.hdr and data1.cab),
#                   every file compressed, made by cabtree (bench/cabtree.cpp)
#   raw.bin         a raw MODE1/2352 data track of 1.3 GB (an ISO of 1 GiB + 51 MiB
#                   of random bytes in 2,352-byte sectors, EDC and ECC left zero),
#                   with raw.cue naming it
# The quick mode has 2,000 files in 20 folders, 1,000 and 4,000 folders,
# 100 MiB + 3 x 10 MiB, flat folders of 2,000 and 10,000 files and a data
# track of 100 MiB + 5 MiB. Without the rar tool the RAR images are not made
# and their rows say so (unless the images are already in the work folder).
#
# Each group of commands runs on one image in rounds (a warm-up round, then
# the timed ones), every command once per round, each round starting one
# command later than the last, each run into a fresh output folder after
# `sync`, so that the page cache and the disk's write-back of earlier runs
# treat ours and the peer alike. The 1.3 GB groups run twice:
# image and output on disk, then both on a tmpfs mounted for the run; the
# small tree's extractions run on that tmpfs as well, and its RAR extraction
# once more there under load: as many spinning processes as the machine has
# cores, started for that group alone, stopped after it (and by `timeout`
# after at most 15 minutes whatever becomes of the script). A
# command whose warm-up takes longer than 20 s is not run again: that run
# is its only time. Elapsed times come from the shell's clock around the
# command, processor time (user + system, a helper process included) from
# the shell's own tally of its children's times, which counts milliseconds
# where /usr/bin/time counts hundredths, and peak memory (maximum resident
# set, a helper process included) from /usr/bin/time.
#
# Every command runs with the time zone unset, as most sessions have it;
# every peer's command (7z, unrar, tar) runs again with TZ=UTC, its own row
# and column: with no TZ, 7z reads the zone file for every entry's time.
# Floors: the copy of the image (cp, on the same file system) bounds each
# extraction of the big images, and treefloor (bench/treefloor.cpp), which
# makes the tree of small files from memory with one openat, write,
# futimens and close per file, bounds each extraction of that tree. Peers
# beyond those: bsdtar -tf lists the RAR archive, unshield l the cabinet,
# bchunk writes the raw track's user data as an ISO.
#
# The window rows use qlwindow (bench/qlwindow.cpp): the program's own main
# window on the offscreen platform. Its open is timed as a whole process
# (start to the list painted), against qlextract --list; its Extract all is
# timed from the folder dialog's OK to the progress dialog closed, against
# the whole qlextract run (which includes qlextract's own open). The open of
# the flat images, all of whose files are in the list at once, is also
# weighed by peak memory.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

quick=0
runs="${RUNS:-5}"
results=""
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1; runs="${RUNS:-1}" ;;
    --runs) runs="$2"; shift ;;
    --results) results="$2"; shift ;;
    *) sed -n '2,14p' "$0" >&2; exit 2 ;;
  esac
  shift
done
work="${BENCH_WORK:-$here/build-bench/work}"
mkdir -p "$work"
work="$(cd "$work" && pwd)"
if [ "$quick" = 1 ]; then
  mode=quick folders=20 slow=1000000
  rarfolders=(1000 4000) bigmib=100 partmib=10
  flatfiles=(2000 10000) rawmib=(100 5)
  results="${results:-$work/RESULTS-quick.md}"
else
  mode=full folders=200 slow=20
  rarfolders=(10000 40000) bigmib=1024 partmib=100
  flatfiles=(20000 100000) rawmib=(1024 51)
  results="${results:-$here/bench/RESULTS.md}"
fi
perfolder=100 filesize=1500

# --- Tools ---------------------------------------------------------------

for tool in genisoimage 7zz unrar tar python3 timeout /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
have_rar=0
command -v rar >/dev/null && have_rar=1
if [ -z "${QLEXTRACT:-}" ] || [ -z "${QLWINDOW:-}" ] || [ -z "${TREEFLOOR:-}" ] || [ -z "${CABTREE:-}" ]; then
  echo "building qlextract, qlwindow, treefloor and cabtree in build-bench ..."
  log="$work/build.log"
  { cmake -S "$here" -B "$here/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQL_BUILD_TESTS=OFF &&
    cmake --build "$here/build-bench" --parallel 3 --target qlextract qlwindow treefloor cabtree; } >"$log" 2>&1 ||
    { cat "$log" >&2; exit 1; }
fi
QL="${QLEXTRACT:-$here/build-bench/qlextract}"
QW="${QLWINDOW:-$here/build-bench/bench/qlwindow}"
TF="${TREEFLOOR:-$here/build-bench/bench/treefloor}"
CT="${CABTREE:-$here/build-bench/bench/cabtree}"
unset TZ
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/runtime"
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"

# --- Images ----------------------------------------------------------------

img="$work/images-$mode"
mkdir -p "$img"
# keep NAME COMMAND: runs the COMMAND text, which writes $new, and keeps
# that as NAME only if it succeeded (an interrupted run leaves nothing).
keep() {
  [ -s "$img/$1" ] && return 0
  echo "  making $1"
  new="$img/.new-$1"
  rm -f "$new"
  eval "$2"
  mv "$new" "$img/$1"
}
# rar_image NAME SRC: the contents of SRC, named relative to it.
rar_image() {
  if [ "$have_rar" = 0 ]; then
    echo "  $1 not made: no rar tool"
    return 0
  fi
  keep "$1" "rar a -idq -ma5 -m3 -r -ep1 -- \"\$new\" '$2/'"
}
# iso_image NAME SRC OPTIONS...
iso_image() { keep "$1" "genisoimage -quiet -input-charset utf-8 ${*:3} -o \"\$new\" '$2'"; }

echo "images in $img ..."
tree="$img/.tree-small"
if [ ! -s "$img/small.iso" ] || [ ! -s "$img/small-udf.iso" ] || [ ! -s "$img/small.tar" ] ||
  { [ "$have_rar" = 1 ] && [ ! -s "$img/small.rar" ]; }; then
  rm -rf "$tree"
  head -c $((perfolder * filesize)) /dev/urandom >"$img/.blob"
  for d in $(seq -w 1 "$folders"); do
    mkdir -p "$tree/folder$d"
    (cd "$tree/folder$d" && split -b "$filesize" -a 2 -d "$img/.blob" file)
  done
  rm -f "$img/.blob"
  iso_image small.iso "$tree" -J
  iso_image small-udf.iso "$tree" -udf
  keep small.tar "tar -cf \"\$new\" -C '$tree' ."
  rar_image small.rar "$tree"
  rm -rf "$tree"
fi
for n in "${rarfolders[@]}"; do
  [ -s "$img/folders-$n.rar" ] && continue
  tree="$img/.tree-folders"
  rm -rf "$tree"
  mkdir -p "$tree"
  (cd "$tree" && seq -f "folder%05g" 1 "$n" | xargs mkdir && for d in folder*; do echo "$d" >"$d/name.txt"; done)
  rar_image "folders-$n.rar" "$tree"
  rm -rf "$tree"
done
tree="$img/.tree-big"
if [ ! -s "$img/big.iso" ] || [ ! -s "$img/big-udf.iso" ] || { [ "$have_rar" = 1 ] && [ ! -s "$img/big.rar" ]; }; then
  rm -rf "$tree"
  mkdir -p "$tree/parts"
  head -c $((bigmib << 20)) /dev/urandom >"$tree/large.bin"
  for i in 1 2 3; do head -c $((partmib << 20)) /dev/urandom >"$tree/parts/part$i.bin"; done
  iso_image big.iso "$tree" -J
  iso_image big-udf.iso "$tree" -udf -J
  rar_image big.rar "$tree"
  rm -rf "$tree"
fi
for n in "${flatfiles[@]}"; do
  [ -s "$img/flat-$n.iso" ] && continue
  tree="$img/.tree-flat"
  rm -rf "$tree"
  mkdir -p "$tree"
  head -c $((n * 64)) /dev/urandom >"$img/.blob"
  # 8.3 names (f0000000.dat ...), which ISO 9660 keeps as they are.
  (cd "$tree" && split -b 64 -a 7 -d --additional-suffix=.dat "$img/.blob" f)
  rm -f "$img/.blob"
  iso_image "flat-$n.iso" "$tree" -J
  rm -rf "$tree"
done
if [ ! -s "$img/cab/data1.hdr" ]; then
  echo "  making cab/data1.hdr"
  rm -rf "$img/cab" "$img/.new-cab"
  mkdir -p "$img/.new-cab"
  "$CT" "$img/.new-cab" "$folders" "$perfolder" "$filesize"
  mv "$img/.new-cab" "$img/cab"
fi
# raw_track ISO OUT: the ISO's sectors as a raw MODE1/2352 track, with the
# sector layout of the test fixtures (tests/fixtures/described/raw_sectors.py).
raw_track() {
  python3 -c '
import sys
sys.path.insert(0, sys.argv[1])
from raw_sectors import SYNC, msf
tail = bytes(288)
with open(sys.argv[2], "rb") as iso, open(sys.argv[3], "wb", buffering=1 << 20) as out:
    lba = 0
    while sector := iso.read(2048):
        out.write(SYNC + msf(lba) + b"\x01" + sector + tail)
        lba += 1
' "$here/tests/fixtures/described" "$1" "$2"
}
if [ ! -s "$img/raw.bin" ]; then
  tree="$img/.tree-raw"
  rm -rf "$tree" "$img/.raw.iso"
  mkdir -p "$tree"
  head -c $((rawmib[0] << 20)) /dev/urandom >"$tree/large.bin"
  head -c $((rawmib[1] << 20)) /dev/urandom >"$tree/part.bin"
  iso_image .raw.iso "$tree" -J
  rm -rf "$tree"
  keep raw.bin "raw_track '$img/.raw.iso' \"\$new\""
  rm -f "$img/.raw.iso"
fi
printf 'FILE "raw.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n' >"$img/raw.cue"
for f in small.iso small-udf.iso small.rar big.iso big-udf.iso big.rar flat-{"${flatfiles[0]}","${flatfiles[1]}"}.iso \
  cab/data1.hdr cab/data1.cab raw.bin; do
  [ -s "$img/$f" ] && printf '  %-16s %12s bytes\n' "$f" "$(stat -c %s "$img/$f")"
done
rawbytes=$(stat -c %s "$img/raw.bin" 2>/dev/null || echo 0)

# --- Timing ----------------------------------------------------------------

# The commands by name; $I is the image folder, $O the output folder. The
# image each group of commands needs is under the group's key in needs; a
# command's time zone, where it has one, is under its name in zone.
declare -A cmd needs zone
# extracting KEY IMAGE PEER: the copy of IMAGE (the floor), our extraction
# and the peer's (7z or unrar), as cp-KEY, ql-KEY and PEER-KEY.
extracting() {
  needs[$1]="$2"
  cmd[cp-$1]="cp \"\$I/$2\" \"\$O/copy\""
  cmd[ql-$1]="\"\$QL\" \"\$I/$2\" \"\$O\""
  case "$3" in
    7z) cmd[7z-$1]="7zz x -y -o\"\$O\" \"\$I/$2\"" ;;
    unrar) cmd[unrar-$1]="unrar x -idq -y \"\$I/$2\" \"\$O/\"" ;;
  esac
}
extracting small small.iso 7z
extracting udf small-udf.iso 7z
extracting rar small.rar unrar
extracting big big.iso 7z
extracting bigudf big-udf.iso 7z
extracting bigrar big.rar unrar
cmd[tar-small]='tar -xf "$I/small.tar" -C "$O"'
for key in small udf rar; do cmd[floor-$key]="\"\$TF\" \"\$O\" $folders $perfolder $filesize"; done
cmd[ql-list]='"$QL" --list "$I/small.iso"'
cmd[7z-list]='7zz l "$I/small.iso"'
cmd[win-open]='"$QW" --open "$I/small.iso"'
cmd[win-small]='"$QW" --extract "$I/small.iso" "$O"'
cmd[win-big]='"$QW" --extract "$I/big.iso" "$O"'
needs[folders]="folders-${rarfolders[1]}.rar"
for n in a b; do
  f="folders-${rarfolders[$([ $n = a ] && echo 0 || echo 1)]}.rar"
  cmd[ql-folders-$n]="\"\$QL\" --list \"\$I/$f\""
  cmd[unrar-folders-$n]="unrar l \"\$I/$f\""
done
cmd[ql-rarlist]='"$QL" --list "$I/small.rar"'
cmd[bsdtar-rarlist]='bsdtar -tf "$I/small.rar"'
for n in a b; do
  f="flat-${flatfiles[$([ $n = a ] && echo 0 || echo 1)]}.iso"
  needs[flat-$n]="$f"
  cmd[ql-list-flat-$n]="\"\$QL\" --list \"\$I/$f\""
  cmd[win-open-flat-$n]="\"\$QW\" --open \"\$I/$f\""
done
needs[cab]=cab/data1.hdr
cmd[ql-cablist]='"$QL" --list "$I/cab/data1.cab"'
cmd[unshield-cablist]='unshield l "$I/cab/data1.cab"'
needs[raw]=raw.bin
cmd[cp-raw]='cp "$I/raw.bin" "$O/copy"'
cmd[ql-raw]='"$QL" "$I/raw.cue" "$O"'
cmd[bchunk-raw]='bchunk "$I/raw.bin" "$I/raw.cue" "$O/track"'
# The peers' twins with TZ=UTC, NAME-utc, timed in the group of NAME.
for name in "${!cmd[@]}"; do
  case "$name" in
    7z-* | unrar-* | tar-*) cmd[$name-utc]="${cmd[$name]}" zone[$name-utc]=UTC ;;
  esac
done
# floor_of NAME: the command that bounds NAME from below, if any.
floor_of() {
  local key="${1#*-}"
  key="${key%-utc}"
  case "$1" in
    cp-* | floor-* | *list* | *open* | *folders*) ;;
    *-small | *-small-utc | *-udf | *-udf-utc | *-rar | *-rar-utc) echo "floor-$key" ;;
    *) echo "cp-$key" ;;
  esac
}

declare -A elapsed cpu peak count failed spread
loads=()
scratch="$work/scratch"
mkdir -p "$scratch"
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END{if (NR) print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
# children_cpu BEFORE AFTER: the processor seconds of the children reaped
# between two outputs of the shell's `times` (whose second line is theirs).
children_cpu() {
  awk 'function s(t, a) { sub(/s$/, "", t); split(t, a, "m"); return a[1] * 60 + a[2] }
       FNR == 2 { c[++n] = s($1) + s($2) } END { printf "%.3f", c[2] - c[1] }' "$1" "$2"
}
fresh() {
  chmod -R u+w "$1" 2>/dev/null || true
  rm -rf "$1"
  mkdir -p "$1"
}

# group LOCATION IMAGEKEY FOLDER NAME...: times the named commands on the
# images in FOLDER, output on the same file system; results under LOCATION:NAME.
group() {
  local loc="$1" key="$2" I="$3" O
  shift 3
  local all=() n
  for n in "$@"; do
    all+=("$n")
    [ -n "${cmd[$n-utc]:-}" ] && all+=("$n-utc")
  done
  set -- "${all[@]}"
  O="$(dirname "$I")/out"
  if [ ! -s "$I/${needs[$key]}" ]; then
    echo "  $loc $key: skipped, no ${needs[$key]}"
    for name in "$@"; do failed[$loc:$name]="no ${needs[$key]}"; done
    return 0
  fi
  echo "  $loc: $*"
  loads+=("$(cut -d' ' -f1 /proc/loadavg)")
  local -A samples cpus
  local round name t0 t1 t m
  local names=("$@") order
  for ((round = 0; round <= runs; round++)); do
    # Each round starts one command later, so that no command always runs
    # right after the same one (after a copy of 1.3 GB, say).
    order=("${names[@]:round % $#}" "${names[@]:0:round % $#}")
    for name in "${order[@]}"; do
      local id="$loc:$name"
      [ -n "${failed[$id]:-}" ] && continue
      [ "$round" -ge 1 ] && [ "${count[$id]:-}" = once ] && continue
      fresh "$O"
      sync
      local sink=/dev/null
      [[ "$name" == win-* ]] && sink="$scratch/stdout"
      times >"$scratch/cpu0"
      t0=$EPOCHREALTIME
      if ! eval "${zone[$name]:+TZ=${zone[$name]} }/usr/bin/time -f '%M' -o '$scratch/time' ${cmd[$name]}" \
        >"$sink" 2>"$scratch/stderr"; then
        echo "    $name failed:" >&2
        head -5 "$scratch/stderr" >&2
        failed[$id]="failed: $(grep -v '^Command exited' "$scratch/stderr" | head -1 || true)"
        continue
      fi
      t1=$EPOCHREALTIME
      times >"$scratch/cpu1"
      read -r m < <(tail -1 "$scratch/time")
      t=$(awk "BEGIN{printf \"%.4f\", ${t1/,/.} - ${t0/,/.}}")
      # The window's extraction is timed inside the tool, without its start and open.
      if [[ "$name" == win-small || "$name" == win-big ]]; then
        t=$(awk '$1 == "extract" {printf "%.4f", $2 / 1000}' "$scratch/stdout")
      fi
      if [ "$round" -eq 0 ]; then
        # A slow command keeps its warm-up run as its only time.
        if awk "BEGIN{exit !($t > $slow)}"; then
          count[$id]=once
        else
          continue
        fi
      fi
      samples[$name]="${samples[$name]:-} $t"
      cpus[$name]="${cpus[$name]:-} $(children_cpu "$scratch/cpu0" "$scratch/cpu1")"
      [ "$m" -gt "${peak[$id]:-0}" ] && peak[$id]="$m"
    done
  done
  for name in "$@"; do
    local id="$loc:$name"
    [ -n "${failed[$id]:-}" ] && continue
    elapsed[$id]=$(median ${samples[$name]})
    spread[$id]=$(printf '%s\n' ${samples[$name]} | sort -g | awk 'NR == 1 {a = $1} {b = $1} END {if (NR > 1) printf "%.3f to %.3f s", a, b; else print "-"}')
    cpu[$id]=$(median ${cpus[$name]})
    count[$id]=$(wc -w <<<"${samples[$name]}")
  done
  loads+=("$(cut -d' ' -f1 /proc/loadavg)")
  fresh "$O"
}

# A tmpfs of our own for the in-memory runs, big enough for the largest
# image and its extracted copy.
mem="$work/tmpfs"
mkdir -p "$mem"
largest=$(stat -c %s "$img"/big*.iso "$img"/big.rar "$img"/raw.bin 2>/dev/null | sort -n | tail -1)
memsize=$(( (${largest:-0} * 2 >> 20) + 512 ))
mounted=0
# The load of the loaded group: one spinning process per core, each bounded
# by timeout should the script itself be killed.
busy=()
busy_start() {
  local i
  for ((i = 0; i < $(nproc); i++)); do
    timeout 900 sh -c 'while :; do :; done' &
    busy+=($!)
  done
}
busy_stop() {
  [ "${#busy[@]}" -gt 0 ] || return 0
  kill "${busy[@]}" 2>/dev/null || true
  wait "${busy[@]}" 2>/dev/null || true
  busy=()
}
cleanup() {
  busy_stop
  [ "$mounted" = 1 ] && umount "$mem"
  rm -rf "$scratch"
}
trap cleanup EXIT
if mountpoint -q "$mem" || mount -t tmpfs -o "size=${memsize}m" tmpfs "$mem" 2>/dev/null; then
  mountpoint -q "$mem" && mounted=1
  memnote="a tmpfs of ${memsize} MiB mounted for the run"
elif [ -d /dev/shm ] && [ "$(stat -f -c %T /dev/shm)" = tmpfs ]; then
  mem="/dev/shm/qlbench.$$"
  memnote="/dev/shm (no permission to mount a tmpfs)"
else
  mem=""
  memnote="none: no tmpfs could be mounted, the in-memory rows are missing"
fi
# memgroup [--as LOCATION] KEY IMAGES NAME...: copies the IMAGES (one or
# more names, blank-separated) into the tmpfs and times there, the results
# under LOCATION (tmpfs unless said).
memgroup() {
  local loc=tmpfs f
  [ "$1" = --as ] && { loc="$2"; shift 2; }
  local key="$1" images="$2"
  shift 2
  if [ -z "$mem" ] || [ ! -s "$img/${images%% *}" ]; then
    group "$loc" "$key" "$img/.missing" "$@"
    return 0
  fi
  fresh "$mem/img"
  for f in $images; do cp "$img/$f" "$mem/img/"; done
  group "$loc" "$key" "$mem/img" "$@"
  rm -rf "$mem/img" "$mem/out"
}

uptime0="$(uptime)"
date0="$(date -u '+%Y-%m-%d %H:%M UTC')"
echo "timing ($runs runs after a warm-up, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)) ..."
disk="$work/disk/img"
mkdir -p "$work/disk"
ln -sfn "$img" "$disk"
group disk small "$disk" cp-small floor-small ql-small 7z-small tar-small ql-list 7z-list win-open win-small
group disk udf "$disk" cp-udf floor-udf ql-udf 7z-udf
group disk rar "$disk" cp-rar floor-rar ql-rar unrar-rar ql-rarlist bsdtar-rarlist
group disk folders "$disk" ql-folders-a ql-folders-b unrar-folders-a unrar-folders-b
group disk flat-a "$disk" ql-list-flat-a win-open-flat-a
group disk flat-b "$disk" ql-list-flat-b win-open-flat-b
group disk cab "$disk" ql-cablist unshield-cablist
group disk big "$disk" cp-big ql-big 7z-big win-big
group disk bigudf "$disk" cp-bigudf ql-bigudf 7z-bigudf
group disk bigrar "$disk" cp-bigrar ql-bigrar unrar-bigrar
group disk raw "$disk" cp-raw ql-raw bchunk-raw
memgroup small small.iso floor-small ql-small 7z-small
memgroup udf small-udf.iso floor-udf ql-udf 7z-udf
memgroup rar small.rar floor-rar ql-rar unrar-rar
busy_start
memgroup --as loaded rar small.rar floor-rar ql-rar unrar-rar
busy_stop
memgroup big big.iso cp-big ql-big 7z-big
memgroup bigudf big-udf.iso cp-bigudf ql-bigudf 7z-bigudf
memgroup bigrar big.rar cp-bigrar ql-bigrar unrar-bigrar
memgroup raw "raw.bin raw.cue" cp-raw ql-raw bchunk-raw
[ "$mounted" = 0 ] && [ -n "$mem" ] && [[ "$mem" == /dev/shm/* ]] && rm -rf "$mem"
uptime1="$(uptime)"

# --- Results -----------------------------------------------------------------

# seconds ID: the median elapsed time, or why there is none.
seconds() { [ -n "${elapsed[$1]:-}" ] && printf '%.3f s' "${elapsed[$1]}" || echo "${failed[$1]:-not run}"; }
ratio() {
  [ -n "${elapsed[$1]:-}" ] && [ -n "${elapsed[$2]:-}" ] || { echo "-"; return; }
  awk "BEGIN{ if (${elapsed[$2]} > 0) printf \"%.2f\", ${elapsed[$1]} / ${elapsed[$2]}; else print \"-\" }"
}
# cpuratio A B: the same for processor time, which a busy machine disturbs less.
cpuratio() {
  [ -n "${cpu[$1]:-}" ] && [ -n "${cpu[$2]:-}" ] || { echo "-"; return; }
  awk "BEGIN{ if (${cpu[$2]} > 0) printf \"%.2f\", ${cpu[$1]} / ${cpu[$2]}; else print \"-\" }"
}
cpuseconds() { [ -n "${cpu[$1]:-}" ] && printf '%.3f s' "${cpu[$1]}" || echo "${failed[$1]:-not run}"; }
# mib ID, memratio A B: the peak memory, and ours to the peer's.
mib() { [ -n "${peak[$1]:-}" ] && awk "BEGIN{printf \"%.1f MiB\", ${peak[$1]} / 1024}" || echo "${failed[$1]:-not run}"; }
memratio() {
  [ -n "${peak[$1]:-}" ] && [ -n "${peak[$2]:-}" ] || { echo "-"; return; }
  awk "BEGIN{ if (${peak[$2]} > 0) printf \"%.2f\", ${peak[$1]} / ${peak[$2]}; else print \"-\" }"
}
# against PEER OURS: the peer's time and ours to it, for the reference column.
against() { echo "$(seconds "$1"), ours $(ratio "$2" "$1") x"; }
met() { [ "$1" = - ] && echo "no figure" || awk "BEGIN{print ($1 <= $2) ? \"met\" : \"**not met**\"}"; }
fmt() { sed ':a; s/\B[0-9]\{3\}\>/,&/; ta' <<<"$1"; }
files=$((folders * perfolder))
goals=()
# goal WORK OURS PEER GOAL PEER-TEXT [REFERENCE]: GOAL is the highest
# ratio of elapsed time, or "cpu N" of processor time, or "mem N" of peak
# memory (whose row then shows that measure where the others show elapsed).
goal() {
  local r c="-" utc="-" f="-" loc="${2%%:*}" floor limit="${4#* }" ours theirs judged
  r=$(ratio "$2" "$3")
  # The window's extraction has no processor time of its own (its process also starts and opens).
  [[ "$2" == *win-small ]] || c=$(cpuratio "$2" "$3")
  [ -n "${cmd[${3#*:}-utc]:-}" ] && utc="$(seconds "$3-utc"), $(ratio "$2" "$3-utc") x"
  floor=$(floor_of "${2#*:}")
  [ -n "$floor" ] && f="$(seconds "$loc:$floor"), $(ratio "$2" "$loc:$floor") x"
  ours=$(seconds "$2") theirs=$(seconds "$3") judged=$r
  case "$4" in
    cpu\ *) ours=$(cpuseconds "$2") theirs=$(cpuseconds "$3") r=$c judged=$c ;;
    mem\ *) ours=$(mib "$2") theirs=$(mib "$3") r=$(memratio "$2" "$3") judged=$r ;;
  esac
  local shown="<= $limit x"
  case "$4" in cpu\ *) shown="$shown processor time" ;; mem\ *) shown="$shown peak memory" ;; esac
  goals+=("| $1 | $ours | $theirs | $r x $5 | $shown | $(met "$judged" "$limit") | $c | $utc | $f | ${6:-} |")
}
reftar="GNU tar -xf of the same tree: $(ratio disk:tar-small disk:7z-small) x"
refwin="the $((bigmib + 3 * partmib)) MiB ISO through the window: $(ratio disk:win-big disk:ql-big) x qlextract"
linear="4 x the folders; unrar l: $(ratio disk:unrar-folders-b disk:unrar-folders-a) x"
goal "$(fmt $files) small files in $folders folders, ISO+Joliet, extract" disk:ql-small disk:7z-small 0.70 "\`7z x\`" "$reftar"
goal "the same as UDF" disk:ql-udf disk:7z-udf 0.60 "\`7z x\`"
goal "RAR 5, $(fmt $files) files" disk:ql-rar disk:unrar-rar 1.05 "\`unrar x\`"
goal "listing the $(fmt $files)-file ISO" disk:ql-list disk:7z-list 0.50 "\`7z l\`"
goal "the $(fmt $files)-file ISO through the window (Extract all, progress dialog)" disk:win-small disk:ql-small 1.25 qlextract "$refwin"
goal "opening the $(fmt $files)-file ISO in the window (start to the list shown)" disk:win-open disk:ql-list 2 "qlextract --list"
goal "RAR with $(fmt "${rarfolders[1]}") folders, listing" disk:ql-folders-b disk:ql-folders-a 4.4 "$(fmt "${rarfolders[0]}") folders" "$linear"
flat() { fmt "${flatfiles[$1]}"; }
peaks() { echo "peak $(mib "$1") against $(mib "$2")"; }
goal "opening a folder of $(flat 0) files in the window (start to the list shown)" disk:win-open-flat-a disk:ql-list-flat-a \
  2.0 "qlextract --list" "$(peaks disk:win-open-flat-a disk:ql-list-flat-a)"
goal "opening a folder of $(flat 1) files in the window" disk:win-open-flat-b disk:ql-list-flat-b \
  2.0 "qlextract --list" "$(peaks disk:win-open-flat-b disk:ql-list-flat-b)"
goal "the same, peak memory" disk:win-open-flat-b disk:ql-list-flat-b "mem 2.0" "qlextract --list"
goal "$(fmt $files) small files from ISO+Joliet to tmpfs" tmpfs:ql-small tmpfs:floor-small 1.20 treefloor \
  "TZ=UTC 7z x: $(against tmpfs:7z-small-utc tmpfs:ql-small)"
goal "the same from UDF" tmpfs:ql-udf tmpfs:floor-udf 1.20 treefloor "TZ=UTC 7z x: $(against tmpfs:7z-udf-utc tmpfs:ql-udf)"
goal "RAR 5, $(fmt $files) files to tmpfs, processor time" tmpfs:ql-rar tmpfs:unrar-rar-utc "cpu 1.0" "\`TZ=UTC unrar x\`"
goal "the same, elapsed" tmpfs:ql-rar tmpfs:unrar-rar-utc 0.80 "\`TZ=UTC unrar x\`"
goal "the same under load ($(nproc) spinning processes), elapsed" loaded:ql-rar loaded:unrar-rar-utc 0.80 "\`TZ=UTC unrar x\`"
goal "listing the RAR 5 archive of $(fmt $files) files, processor time" disk:ql-rarlist disk:bsdtar-rarlist "cpu 1.0" "\`bsdtar -tf\`"
goal "listing a cabinet of $(fmt $files) files" disk:ql-cablist disk:unshield-cablist 1.0 "\`unshield l\`"
rawsize="$(awk "BEGIN{printf \"%.2f GB\", ${rawbytes:-0} / 1e9}")"
for loc in disk tmpfs; do
  goal "$rawsize raw MODE1/2352 data track (cue), extract, $loc" $loc:ql-raw $loc:cp-raw 1.05 "\`cp\` of the .bin" \
    "bchunk: $(against $loc:bchunk-raw $loc:ql-raw)"
done
for loc in disk tmpfs; do
  goal "$((bigmib + 3 * partmib)) MiB ISO+Joliet ($bigmib MiB + 3 x $partmib MiB), extract, $loc" $loc:ql-big $loc:7z-big 0.90 "\`7z x\`"
  goal "$((bigmib + 3 * partmib)) MiB UDF bridge, extract, $loc" $loc:ql-bigudf $loc:7z-bigudf 0.90 "\`7z x\`"
  goal "RAR 5, $((bigmib + 3 * partmib)) MiB (-m3), extract, $loc" $loc:ql-bigrar $loc:unrar-bigrar 1.02 "\`unrar x\`"
done

# Every command's figures, with its ratio to its floor.
commands=()
for loc in disk tmpfs loaded; do
  for name in cp-small floor-small ql-small 7z-small 7z-small-utc tar-small tar-small-utc ql-list 7z-list 7z-list-utc \
    win-open win-small cp-udf floor-udf ql-udf 7z-udf 7z-udf-utc cp-rar floor-rar ql-rar unrar-rar unrar-rar-utc \
    ql-folders-a ql-folders-b unrar-folders-a unrar-folders-a-utc unrar-folders-b unrar-folders-b-utc \
    cp-big ql-big 7z-big 7z-big-utc win-big cp-bigudf ql-bigudf 7z-bigudf 7z-bigudf-utc \
    cp-bigrar ql-bigrar unrar-bigrar unrar-bigrar-utc ql-rarlist bsdtar-rarlist \
    ql-list-flat-a win-open-flat-a ql-list-flat-b win-open-flat-b ql-cablist unshield-cablist cp-raw ql-raw bchunk-raw; do
    id="$loc:$name"
    [ -n "${elapsed[$id]:-}" ] || [ -n "${failed[$id]:-}" ] || continue
    floor=$(floor_of "$name")
    x=""
    [ -n "$floor" ] && x="$(ratio "$id" "$loc:$floor") x ${floor%%-*}"
    shown="${zone[$name]:+TZ=${zone[$name]} }${cmd[$name]//\"\$I\/}"
    shown="${shown//\"\$O\//OUT/}"
    shown="${shown//-o\"\$O\"/-oOUT}"
    shown="${shown//\"\$O\"/OUT}"
    shown="${shown//\"\$QL\"/qlextract}"
    shown="${shown//\"\$QW\"/qlwindow}"
    shown="${shown//\"\$TF\"/treefloor}"
    shown="${shown//\"/}"
    if [ -n "${elapsed[$id]:-}" ]; then
      commands+=("| $loc | \`$shown\` | $(seconds "$id") | ${spread[$id]} | $(printf '%.3f s' "${cpu[$id]}") | $(awk "BEGIN{printf \"%.1f\", ${peak[$id]} / 1024}") MiB | ${count[$id]} | $x |")
    else
      commands+=("| $loc | \`$shown\` | ${failed[$id]} | | | | 0 | |")
    fi
  done
done

lmin=$(printf '%s\n' "${loads[@]}" | sort -g | head -1)
lmax=$(printf '%s\n' "${loads[@]}" | sort -g | tail -1)
commit="$(git -C "$here" rev-parse --short HEAD 2>/dev/null || echo unknown)"
[ -n "$(git -C "$here" status --porcelain --untracked-files=no -- . ':!bench/RESULTS.md' 2>/dev/null)" ] &&
  commit="$commit (with changes)"
{
  echo "# Benchmark results"
  echo
  echo "Made by \`bench/run.sh$([ "$quick" = 1 ] && echo " --quick")\` (see its head for what it does); the"
  echo "notes at the end are written by hand and kept when the script rewrites this file."
  echo
  echo "Run of $date0, commit $commit, $mode mode: medians of $runs timed runs after a warm-up$(
    [ "$quick" = 0 ] && printf '\n(a command slower than %s s in its warm-up: that run alone)' "$slow")."
  echo
  echo "- machine: $(nproc) cores, $(uname -sr), $(free -g | awk '/^Mem/{print $2}') GiB of memory; in-memory runs: $memnote"
  echo "- load before: \`${uptime0# }\`"
  echo "- load after: \`${uptime1# }\`"
  echo "- one-minute load average at the start and end of each group: $lmin to $lmax"
  echo "- tools: $(7zz | grep -m1 7-Zip | cut -d: -f1 | sed 's/ *$//'), $(unrar | grep -m1 UNRAR | awk '{print $1, $2}'),"\
       "$(tar --version | head -1), $(genisoimage -version 2>&1 | head -1)$([ "$have_rar" = 1 ] && echo ", $(rar | grep -m1 RAR | awk '{print $1, $2}')"),"\
       "$(bsdtar --version 2>/dev/null | awk '{print $1, $2}'), unshield $(unshield -V 2>&1 | grep -o '[0-9][0-9.]*' | head -1), $(bchunk 2>&1 | grep -o 'version [0-9.]*' | sed 's/version /bchunk /')"
  echo
  echo "## Goals"
  echo
  echo "| work | ours | peer | ratio | goal | | processor-time ratio | peer with TZ=UTC, ours to it | floor, ours to it | reference |"
  echo "|---|---:|---:|---|---|---|---:|---:|---:|---|"
  printf '%s\n' "${goals[@]}"
  echo
  echo "Window rows: the open is the whole qlwindow process (start to the list painted);"
  echo "Extract all runs from the folder dialog's OK to the progress dialog closed, against"
  echo "the whole qlextract run. Linearity: the listing of $(fmt "${rarfolders[1]}") folders against that of $(fmt "${rarfolders[0]}")."
  echo "The flat folders hold every file of their image in the root, so the window lists them all at once."
  echo "Loaded: the small tree's RAR group on the tmpfs again, with one spinning process per core beside it."
  echo "Processor time: user + system, the median over the runs; elapsed is what the goals ask"
  echo "where they name neither processor time nor memory."
  echo "The goals up to the RAR folders take the peer as most sessions run it, with the time zone"
  echo "unset; beside it the same peer with TZ=UTC. The goals after them take each peer at its best"
  echo "(TZ=UTC where the zone matters). Floors: treefloor (the tree of small files made from"
  echo "memory) for that tree, the copy of the image for the big images and the raw track, on the"
  echo "same file system."
  echo
  echo "## Every command"
  echo
  echo "| on | command | elapsed | range | processor | peak memory | runs | against the floor |"
  echo "|---|---|---:|---:|---:|---:|---:|---|"
  printf '%s\n' "${commands[@]}"
  echo
  echo "<!-- notes below are kept by bench/run.sh -->"
  [ -f "$results" ] && sed -n '/^<!-- notes below are kept by bench\/run.sh -->$/,$p' "$results" | tail -n +2
} >"$scratch/results.md"
mv "$scratch/results.md" "$results"

echo
sed -n '/^## Goals/,/^Window rows/p' "$results" | sed '$d'
echo "load: $lmin to $lmax (one-minute average); written to $results"
