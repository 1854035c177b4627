#!/usr/bin/env bash
# The benchmark: every work of the performance goals, ours against its peer
# on the same image, in one run, with the machine's load at the time.
#
#   bench/run.sh            full run: medians of 5 after a warm-up, writes bench/RESULTS.md
#   bench/run.sh --quick    small images, one run after the warm-up, in about a minute;
#                           writes WORK/RESULTS-quick.md only
#   options: --runs N (timed runs per command), --results FILE (where to write)
#   environment: BENCH_WORK (the work folder, default build-bench/work, which
#                keeps the images between runs), QLEXTRACT, QLWINDOW and
#                TREEFLOOR (tools already built; by default all three are
#                built in build-bench, RelWithDebInfo as CI builds)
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
# The quick mode has 2,000 files in 20 folders, 1,000 and 4,000 folders, and
# 100 MiB + 3 x 10 MiB. Without the rar tool the RAR images are not made and
# their rows say so (unless the images are already in the work folder).
#
# Each group of commands runs on one image in rounds (a warm-up round, then
# the timed ones), every command once per round, each round starting one
# command later than the last, each run into a fresh output folder after
# `sync`, so that the page cache and the disk's write-back of earlier runs
# treat ours and the peer alike. The 1.3 GB groups run twice:
# image and output on disk, then both on a tmpfs mounted for the run. A
# command whose warm-up takes longer than 20 s is not run again: that run
# is its only time. Elapsed times come from the shell's clock around the
# command, processor time (user + system) and peak memory (maximum resident
# set, a helper process included) from /usr/bin/time.
#
# Every command runs with the time zone unset, as most sessions have it;
# every peer's command (7z, unrar, tar) runs again with TZ=UTC, its own row
# and column: with no TZ, 7z reads the zone file for every entry's time.
# Floors: the copy of the image (cp, on the same file system) bounds each
# extraction of the big images, and treefloor (bench/treefloor.cpp), which
# makes the tree of small files from memory with one openat, write,
# futimens and close per file, bounds each extraction of that tree.
#
# The window rows use qlwindow (bench/qlwindow.cpp): the program's own main
# window on the offscreen platform. Its open is timed as a whole process
# (start to the list painted), against qlextract --list; its Extract all is
# timed from the folder dialog's OK to the progress dialog closed, against
# the whole qlextract run (which includes qlextract's own open).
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
  results="${results:-$work/RESULTS-quick.md}"
else
  mode=full folders=200 slow=20
  rarfolders=(10000 40000) bigmib=1024 partmib=100
  results="${results:-$here/bench/RESULTS.md}"
fi
perfolder=100 filesize=1500

# --- Tools ---------------------------------------------------------------

for tool in genisoimage 7zz unrar tar /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
have_rar=0
command -v rar >/dev/null && have_rar=1
if [ -z "${QLEXTRACT:-}" ] || [ -z "${QLWINDOW:-}" ] || [ -z "${TREEFLOOR:-}" ]; then
  echo "building qlextract, qlwindow and treefloor in build-bench ..."
  log="$work/build.log"
  { cmake -S "$here" -B "$here/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQL_BUILD_TESTS=OFF &&
    cmake --build "$here/build-bench" --parallel 3 --target qlextract qlwindow treefloor; } >"$log" 2>&1 ||
    { cat "$log" >&2; exit 1; }
fi
QL="${QLEXTRACT:-$here/build-bench/qlextract}"
QW="${QLWINDOW:-$here/build-bench/bench/qlwindow}"
TF="${TREEFLOOR:-$here/build-bench/bench/treefloor}"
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
for f in small.iso small-udf.iso small.rar big.iso big-udf.iso big.rar; do
  [ -s "$img/$f" ] && printf '  %-14s %12s bytes\n' "$f" "$(stat -c %s "$img/$f")"
done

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
  local round name t0 t1 t m u k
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
      t0=$EPOCHREALTIME
      if ! eval "${zone[$name]:+TZ=${zone[$name]} }/usr/bin/time -f '%M %U %S' -o '$scratch/time' ${cmd[$name]}" \
        >"$sink" 2>"$scratch/stderr"; then
        echo "    $name failed:" >&2
        head -5 "$scratch/stderr" >&2
        failed[$id]="failed: $(grep -v '^Command exited' "$scratch/stderr" | head -1 || true)"
        continue
      fi
      t1=$EPOCHREALTIME
      read -r m u k < <(tail -1 "$scratch/time")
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
      cpus[$name]="${cpus[$name]:-} $(awk "BEGIN{print $u + $k}")"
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
largest=$(stat -c %s "$img"/big*.iso "$img"/big.rar 2>/dev/null | sort -n | tail -1)
memsize=$(( (${largest:-0} * 2 >> 20) + 512 ))
mounted=0
cleanup() {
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
# memgroup KEY IMAGE NAME...: copies IMAGE into the tmpfs and times there.
memgroup() {
  local key="$1" image="$2"
  shift 2
  if [ -z "$mem" ] || [ ! -s "$img/$image" ]; then
    group tmpfs "$key" "$img/.missing" "$@"
    return 0
  fi
  fresh "$mem/img"
  cp "$img/$image" "$mem/img/"
  group tmpfs "$key" "$mem/img" "$@"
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
group disk rar "$disk" cp-rar floor-rar ql-rar unrar-rar
group disk folders "$disk" ql-folders-a ql-folders-b unrar-folders-a unrar-folders-b
group disk big "$disk" cp-big ql-big 7z-big win-big
group disk bigudf "$disk" cp-bigudf ql-bigudf 7z-bigudf
group disk bigrar "$disk" cp-bigrar ql-bigrar unrar-bigrar
memgroup big big.iso cp-big ql-big 7z-big
memgroup bigudf big-udf.iso cp-bigudf ql-bigudf 7z-bigudf
memgroup bigrar big.rar cp-bigrar ql-bigrar unrar-bigrar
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
met() { [ "$1" = - ] && echo "no figure" || awk "BEGIN{print ($1 <= $2) ? \"met\" : \"**not met**\"}"; }
fmt() { sed ':a; s/\B[0-9]\{3\}\>/,&/; ta' <<<"$1"; }
files=$((folders * perfolder))
goals=()
# goal WORK OURS PEER GOAL PEER-TEXT [REFERENCE]
goal() {
  local r c="-" utc="-" f="-" loc="${2%%:*}" floor
  r=$(ratio "$2" "$3")
  # The window's extraction has no processor time of its own (its process also starts and opens).
  [[ "$2" == *win-small ]] || c=$(cpuratio "$2" "$3")
  [ -n "${cmd[${3#*:}-utc]:-}" ] && utc="$(seconds "$3-utc"), $(ratio "$2" "$3-utc") x"
  floor=$(floor_of "${2#*:}")
  [ -n "$floor" ] && f="$(seconds "$loc:$floor"), $(ratio "$2" "$loc:$floor") x"
  goals+=("| $1 | $(seconds "$2") | $(seconds "$3") | $r x $5 | <= $4 x | $(met "$r" "$4") | $c | $utc | $f | ${6:-} |")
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
for loc in disk tmpfs; do
  goal "$((bigmib + 3 * partmib)) MiB ISO+Joliet ($bigmib MiB + 3 x $partmib MiB), extract, $loc" $loc:ql-big $loc:7z-big 0.90 "\`7z x\`"
  goal "$((bigmib + 3 * partmib)) MiB UDF bridge, extract, $loc" $loc:ql-bigudf $loc:7z-bigudf 0.90 "\`7z x\`"
  goal "RAR 5, $((bigmib + 3 * partmib)) MiB (-m3), extract, $loc" $loc:ql-bigrar $loc:unrar-bigrar 1.02 "\`unrar x\`"
done

# Every command's figures, with its ratio to its floor.
commands=()
for loc in disk tmpfs; do
  for name in cp-small floor-small ql-small 7z-small 7z-small-utc tar-small tar-small-utc ql-list 7z-list 7z-list-utc \
    win-open win-small cp-udf floor-udf ql-udf 7z-udf 7z-udf-utc cp-rar floor-rar ql-rar unrar-rar unrar-rar-utc \
    ql-folders-a ql-folders-b unrar-folders-a unrar-folders-a-utc unrar-folders-b unrar-folders-b-utc \
    cp-big ql-big 7z-big 7z-big-utc win-big cp-bigudf ql-bigudf 7z-bigudf 7z-bigudf-utc \
    cp-bigrar ql-bigrar unrar-bigrar unrar-bigrar-utc; do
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
       "$(tar --version | head -1), $(genisoimage -version 2>&1 | head -1)$([ "$have_rar" = 1 ] && echo ", $(rar | grep -m1 RAR | awk '{print $1, $2}')")"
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
  echo "Processor time: user + system, the median over the runs; elapsed is what the goals ask."
  echo "The goals take the peer as most sessions run it, with the time zone unset; beside it the"
  echo "same peer with TZ=UTC. Floors: treefloor (the tree of small files made from memory) for"
  echo "that tree, the copy of the image for the big images, on the same file system."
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
