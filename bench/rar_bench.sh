#!/usr/bin/env bash
# RAR benchmark: qlextract (the UnRAR library in its helper program)
# against unrar, the same library's own tool, on the same archives in one run.
#
#   bench/rar_bench.sh [QLEXTRACT [ROWS]]
#
# ROWS picks from: small folders big (default all of them). Archives are made
# with rar (Debian non-free) in BENCH_TMP (default the system's temporary
# folder); the big one is extracted there and on tmpfs (/dev/shm) as well.
#   small    RAR 5, 20,000 files of 1,500 bytes in 200 folders: extract
#   folders  RAR 5, 10,000 and 40,000 folders side by side, a file in each: list
#   big      RAR 5 -m3, 1 GiB + 3 x 100 MiB of random bytes: extract
# Each command runs once to warm the cache, then RUNS times (default 5) into
# a fresh output folder (made and removed outside the timing, after a sync);
# the median elapsed time is reported, and the ratio to the peer.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
runs="${RUNS:-5}"
ql="${1:-$here/build/qlextract}"
rows="${2:-small folders big}"
for tool in rar unrar; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

work="$(mktemp -d "${BENCH_TMP:-${TMPDIR:-/tmp}}/qlrarbench.XXXXXX")"
shm=""
trap 'rm -rf "$work" ${shm:+"$shm"}' EXIT

# median SECONDS... : the middle value
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# time_one OUT CMD...: seconds for CMD, with OUT fresh before it
time_one() {
  local out="$1"
  shift
  rm -rf "$out"
  mkdir -p "$out"
  sync
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  t1=$(date +%s.%N)
  rm -rf "$out"
  echo "$t1 - $t0" | bc -l
}

# row NAME OUT PEER_CMD -- OUR_CMD: medians of both, rounds interleaved
row() {
  local name="$1" out="$2"
  shift 2
  local peer=() ours=()
  while [ "$1" != "--" ]; do peer+=("$1"); shift; done
  shift
  ours=("$@")
  time_one "$out" "${peer[@]}" >/dev/null
  time_one "$out" "${ours[@]}" >/dev/null
  local tp=() to=()
  for ((i = 0; i < runs; i++)); do
    tp+=("$(time_one "$out" "${peer[@]}")")
    to+=("$(time_one "$out" "${ours[@]}")")
  done
  local mp mo
  mp=$(median "${tp[@]}")
  mo=$(median "${to[@]}")
  printf '%-34s unrar %8.3f s   qlextract %8.3f s   ratio %.2f\n' "$name" "$mp" "$mo" "$(echo "$mo / $mp" | bc -l)"
}

echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
for r in $rows; do
  case "$r" in
    small)
      mkdir -p "$work/small"
      head -c $((100 * 1500)) /dev/urandom > "$work/blob"
      for d in $(seq -w 1 200); do
        mkdir -p "$work/small/folder$d"
        (cd "$work/small/folder$d" && split -b 1500 -a 2 -d "$work/blob" "file")
      done
      (cd "$work/small" && rar a -idq -ma5 -m3 -r "$work/small.rar" .)
      rm -rf "$work/small" "$work/blob"
      row "RAR 5, 20,000 files, extract" "$work/out" unrar x -idq -o+ "$work/small.rar" "$work/out/" -- \
        "$ql" "$work/small.rar" "$work/out"
      ;;
    folders)
      for n in 10000 40000; do
        mkdir -p "$work/f$n"
        (cd "$work/f$n" && for i in $(seq 1 "$n"); do mkdir "d$i" && echo "$i" > "d$i/f"; done &&
          rar a -idq -ma5 -r "$work/f$n.rar" .)
        rm -rf "$work/f$n"
        row "RAR 5, $n folders, list" "$work/out" unrar lb "$work/f$n.rar" -- "$ql" --list "$work/f$n.rar"
      done
      ;;
    big)
      mkdir -p "$work/big"
      head -c $((1 << 30)) /dev/urandom > "$work/big/one-gib.bin"
      for i in 1 2 3; do head -c $((100 << 20)) /dev/urandom > "$work/big/part$i.bin"; done
      (cd "$work/big" && rar a -idq -ma5 -m3 "$work/big.rar" .)
      rm -rf "$work/big"
      row "RAR 5, 1.3 GB -m3, extract (disk)" "$work/out" unrar x -idq -o+ "$work/big.rar" "$work/out/" -- \
        "$ql" "$work/big.rar" "$work/out"
      shm="$(mktemp -d /dev/shm/qlrarbench.XXXXXX)"
      cp "$work/big.rar" "$shm/big.rar"
      rm -f "$work/big.rar"
      row "RAR 5, 1.3 GB -m3, extract (tmpfs)" "$shm/out" unrar x -idq -o+ "$shm/big.rar" "$shm/out/" -- \
        "$ql" "$shm/big.rar" "$shm/out"
      ;;
  esac
done
