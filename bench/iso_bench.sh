#!/usr/bin/env bash
# Disc-image benchmark: qlextract against cp (the floor), 7-Zip and bsdtar
# on the same images, in one run, side by side.
#
#   bench/iso_bench.sh [QLEXTRACT]
#
# Without an argument it builds qlextract in build-bench (RelWithDebInfo, as CI). The
# images are made in a temporary folder (BENCH_TMP, default the system's)
# with xorriso: one ISO+Joliet image holding one 1 GiB file, and one holding
# 20,000 small files in 200 folders. The commands run in rounds, one round to
# warm the page cache, then RUNS rounds (default 5); the median time and the
# highest peak memory (maximum resident set, /usr/bin/time) are reported,
# with the median processor time (user + system), which a busy machine
# disturbs less than the elapsed time.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
runs="${RUNS:-5}"

if [ $# -ge 1 ]; then
  ql="$1"
else
  log="$(mktemp)"
  { cmake -S "$here" -B "$here/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQL_BUILD_SHELL=OFF \
      -DQL_BUILD_TESTS=OFF && cmake --build "$here/build-bench" --target qlextract; } >"$log" 2>&1 ||
    { cat "$log" >&2; exit 1; }
  rm -f "$log"
  ql="$here/build-bench/qlextract"
fi
for tool in xorriso 7zz bsdtar /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

work="$(mktemp -d "${BENCH_TMP:-${TMPDIR:-/tmp}}/qlbench.XXXXXX")"
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT

echo "making the images in $work ..."
mkdir -p "$work/big"
head -c $((1 << 30)) /dev/urandom > "$work/big/one-gib.bin"
xorriso -no_rc -as mkisofs -quiet -J -o "$work/big.iso" "$work/big" 2>/dev/null
rm -rf "$work/big"

mkdir -p "$work/small"
head -c $((100 * 1500)) /dev/urandom > "$work/blob"
for d in $(seq -w 1 200); do
  mkdir -p "$work/small/folder$d"
  (cd "$work/small/folder$d" && split -b 1500 -a 2 -d "$work/blob" "file")
done
rm -f "$work/blob"
files=$(find "$work/small" -type f | wc -l)
xorriso -no_rc -as mkisofs -quiet -J -o "$work/small.iso" "$work/small" 2>/dev/null
rm -rf "$work/small"
echo "big.iso: $(stat -c %s "$work/big.iso") bytes; small.iso: $(stat -c %s "$work/small.iso") bytes, $files files"

out="$work/out"
# The commands, timed round after round so that the page cache and the disk's
# write-back treat them alike; round 0 only warms up.
names=() cmds=()
add() {
  names+=("$1")
  shift
  cmds+=("$(printf '%q ' "$@")")
}
add "cp big.iso" cp "$work/big.iso" "$out/copy.iso"
add "qlextract big.iso" "$ql" "$work/big.iso" "$out"
add "7zz x big.iso" 7zz x -y -o"$out" "$work/big.iso"
add "bsdtar -xf big.iso" bsdtar -xf "$work/big.iso" -C "$out"
add "cp small.iso" cp "$work/small.iso" "$out/copy.iso"
add "qlextract small.iso" "$ql" "$work/small.iso" "$out"
add "7zz x small.iso" 7zz x -y -o"$out" "$work/small.iso"
add "bsdtar -xf small.iso" bsdtar -xf "$work/small.iso" -C "$out"
add "qlextract --list small.iso" "$ql" --list "$work/small.iso"
add "7zz l small.iso" 7zz l "$work/small.iso"
add "bsdtar -tf small.iso" bsdtar -tf "$work/small.iso"

declare -A times cpu peak
load0="$(cut -d' ' -f1-3 /proc/loadavg)"
echo "timing ($runs rounds after a warm-up round) ..."
for ((round = 0; round <= runs; round++)); do
  for i in "${!names[@]}"; do
    name="${names[$i]}"
    chmod -R u+w "$out" 2>/dev/null || true
    rm -rf "$out"
    mkdir -p "$out"
    sync
    eval "/usr/bin/time -f '%e %M %U %S' -o '$work/time' ${cmds[$i]}" >/dev/null 2>"$work/stderr" || {
      echo "$name failed:" >&2
      cat "$work/stderr" >&2
      exit 1
    }
    read -r t m u k <"$work/time"
    [ "$round" -eq 0 ] && continue
    times[$name]="${times[$name]:-} $t"
    cpu[$name]="${cpu[$name]:-} $(awk "BEGIN{print $u + $k}")"
    [ "$m" -gt "${peak[$name]:-0}" ] && peak[$name]="$m"
  done
done
# The median of each command's elapsed and processor times.
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END{print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
declare -A best bestcpu
for name in "${names[@]}"; do
  best[$name]=$(median ${times[$name]})
  bestcpu[$name]=$(median ${cpu[$name]})
done

ratio() { awk "BEGIN{ if ($2 > 0) printf \"%.2f\", $1 / $2; else print \"-\" }"; }
row() {
  printf "%-28s %8s s %8s s %8.1f MiB  %s\n" "$1" "${best[$1]}" "${bestcpu[$1]}" \
    "$(awk "BEGIN{print ${peak[$1]} / 1024}")" "$2"
}

echo
echo "$(nproc) cores; $(uname -sr); $(7zz | grep -m1 7-Zip | cut -c1-24); $(bsdtar --version | cut -d' ' -f1-2)"
echo "load average before: $load0; after: $(cut -d' ' -f1-3 /proc/loadavg)"
printf "%-28s %10s %10s %12s  %s\n" "command" "elapsed" "processor" "peak memory" "ratios (elapsed)"
row "cp big.iso" "(floor)"
row "qlextract big.iso" "$(ratio "${best[qlextract big.iso]}" "${best[cp big.iso]}") x cp, $(ratio "${best[qlextract big.iso]}" "${best[7zz x big.iso]}") x 7zz, $(ratio "${best[qlextract big.iso]}" "${best[bsdtar -xf big.iso]}") x bsdtar"
row "7zz x big.iso" "$(ratio "${best[7zz x big.iso]}" "${best[cp big.iso]}") x cp"
row "bsdtar -xf big.iso" "$(ratio "${best[bsdtar -xf big.iso]}" "${best[cp big.iso]}") x cp"
row "cp small.iso" "(floor)"
row "qlextract small.iso" "$(ratio "${best[qlextract small.iso]}" "${best[cp small.iso]}") x cp, $(ratio "${best[qlextract small.iso]}" "${best[7zz x small.iso]}") x 7zz, $(ratio "${best[qlextract small.iso]}" "${best[bsdtar -xf small.iso]}") x bsdtar"
row "7zz x small.iso" "$(ratio "${best[7zz x small.iso]}" "${best[cp small.iso]}") x cp"
row "bsdtar -xf small.iso" "$(ratio "${best[bsdtar -xf small.iso]}" "${best[cp small.iso]}") x cp"
row "qlextract --list small.iso" "$(ratio "${best[qlextract --list small.iso]}" "${best[7zz l small.iso]}") x 7zz l, $(ratio "${best[qlextract --list small.iso]}" "${best[bsdtar -tf small.iso]}") x bsdtar -tf"
row "7zz l small.iso" ""
row "bsdtar -tf small.iso" ""
