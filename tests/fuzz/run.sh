#!/usr/bin/env bash
# Runs the fuzz targets of a QL_FUZZ build on their seeds: the builders'
# small images (fuzz_make_seeds), the test fixtures that fit each target,
# and whatever corpus an earlier run left in the work folder.
#
#   tests/fuzz/run.sh [-t SECONDS] [-T TIMEOUT] [-p PARALLEL] [-w WORKDIR] BUILD_DIR [TARGET...]
#
# -t  seconds per target (default 20); -T  CPU seconds one input may take
# (default 1); -p  targets run at once (default 1);
# -w  work folder for corpora, logs and crash artifacts (default: a fresh
#     temporary folder, removed at the end unless something was found).
# Exit status 1 when any target found a crash, a leak or a timeout.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
seconds=20 parallel=1 work="" timeout=1
while getopts "t:T:p:w:" o; do
  case $o in
    t) seconds=$OPTARG ;;
    T) timeout=$OPTARG ;;
    p) parallel=$OPTARG ;;
    w) work=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || { echo "usage: $0 [-t SECONDS] [-T TIMEOUT] [-p PARALLEL] [-w WORKDIR] BUILD_DIR [TARGET...]" >&2; exit 2; }
build="$(cd "$1" && pwd)"; shift
targets=("$@")

keep=1
if [ -z "$work" ]; then work="$(mktemp -d /tmp/qlfuzzrun.XXXXXX)"; keep=0; fi
mkdir -p "$work/seeds" "$work/artifacts"
"$build/tests/fuzz/fuzz_make_seeds" "$work/seeds"

# Fixture patterns per target (file names under tests/fixtures), from the
# table of formats: one line per target, its name and then its patterns.
patterns() {
  awk -v t="$1" '$1 == t {$1 = ""; print substr($0, 2)}' "$work/seeds/patterns"
}
if [ ${#targets[@]} -eq 0 ]; then
  # Every target of the table that this build has (the RAR target exists
  # when the build found the UnRAR library).
  while read -r t _; do
    [ ! -x "$build/tests/fuzz/fuzz_$t" ] || targets+=("$t")
  done <"$work/seeds/patterns"
fi

# CPU seconds one input may take in a target. The UnRAR library allocates a
# dictionary window for every file it unpacks; under the sanitizer each
# such allocation costs milliseconds of shadow writes (microseconds
# without), so a small archive of many files naming large dictionaries
# takes seconds there and hundredths of a second in the program. The RAR
# target is allowed ten times the limit; its slow inputs are recorded all
# the same.
cpu_limit() {
  case $1 in
    rar) echo $((timeout * 10)) ;;
    *) echo "$timeout" ;;
  esac
}

# CPU seconds (user + system, three decimals) of one lone run of an input:
# unlike the wall clock, not inflated when the machine is busy.
lone_cpu() {
  local t=$1 file=$2 TIMEFORMAT='%3U %3S' times
  times=$( { time "$build/tests/fuzz/fuzz_$t" -timeout=$(($(cpu_limit "$t") * 30)) "$file" >/dev/null 2>&1; } 2>&1 )
  awk '{printf "%.3f", $1 + $2}' <<<"$times"
}

run_one() {
  local t=$1 corpus="$work/corpus/$1"
  mkdir -p "$corpus"
  cp -f "$work/seeds/$t"/* "$corpus"/ 2>/dev/null || true
  # Fixtures by their path, so that data1.hdr of one set does not replace another's.
  local p f
  for p in $(patterns "$t"); do
    while IFS= read -r f; do
      cp -f "$f" "$corpus/fixture-$(echo "${f#"$repo/tests/fixtures/"}" | tr '/' '_')"
    done < <(find "$repo/tests/fixtures" -type f -name "$p" -size -4M)
  done
  # The harness writes every input and its extraction: keep that in memory.
  local scratch="$work/tmp/$t"
  if [ -d /dev/shm ] && [ -w /dev/shm ]; then scratch="$(mktemp -d /dev/shm/qlfuzz-$t.XXXXXX)"; fi
  mkdir -p "$scratch"
  export TMPDIR="$scratch"
  # The wall clock of a busy machine runs away from the work an input
  # takes, so the fuzzer stops only at ten times the limit (a hang), keeps
  # every input that took a whole second or more (slow-unit-*), and each
  # of those is run again alone afterwards: more than the limit in CPU
  # time is a finding.
  local rc=0 limit
  limit=$(cpu_limit "$t")
  "$build/tests/fuzz/fuzz_$t" "$corpus" \
    -dict="$here/dict/$t.dict" -max_total_time="$seconds" -timeout=$((limit * 10)) -report_slow_units=0 \
    -rss_limit_mb=2560 -artifact_prefix="$work/artifacts/$t-" -print_final_stats=1 >"$work/$t.log" 2>&1 || rc=$?
  # A crash by a signal whose innermost frame is inside the UnRAR library
  # is the library's, not ours (tests/fuzz/README.md): reported, kept, and
  # no failure of the run.
  if [ $rc -ne 0 ] && [ "$t" = rar ] && grep -qE 'ERROR: AddressSanitizer: (SEGV|FPE|BUS)' "$work/$t.log" &&
    grep -m1 -E '^ +#0 ' "$work/$t.log" | grep -q 'libunrar\.so'; then
    echo "WARNING: the UnRAR library crashed on $(grep -o 'Test unit written to .*' "$work/$t.log" | tail -1)" >>"$work/$t.log"
    rc=0
  fi
  local unit cpu base
  printf 'x' >"$scratch/one-byte"
  for unit in "$work/artifacts/$t"-slow-unit-*; do
    [ -e "$unit" ] || continue
    # Less what starting the sanitized program costs by itself.
    [ -n "${base:-}" ] || base=$(lone_cpu "$t" "$scratch/one-byte")
    cpu=$(awk -v a="$(lone_cpu "$t" "$unit")" -v b="$base" 'BEGIN {printf "%.3f", a - b}')
    echo "slow unit $(basename "$unit"): ${cpu} s CPU alone" >>"$work/$t.log"
    if awk -v c="$cpu" -v l="$limit" 'BEGIN {exit !(c > l)}'; then
      echo "ERROR: $(basename "$unit") takes ${cpu} s of CPU alone, more than ${limit} s" >>"$work/$t.log"
      rc=1
    fi
  done
  rm -rf "$scratch"
  return $rc
}

failed=0
pids=() names=()
wait_one() {
  local pid=${pids[0]} name=${names[0]}
  pids=("${pids[@]:1}") names=("${names[@]:1}")
  if wait "$pid"; then
    local execs cov slow
    execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$work/$name.log" | awk '{print $2}' | tail -1 || true)
    cov=$(grep -oE 'cov: [0-9]+' "$work/$name.log" | tail -1 || true)
    slow=$(grep -o 'slowest_unit_time_sec: *[0-9]*' "$work/$name.log" | awk '{print $2}' | tail -1 || true)
    echo "fuzz_$name: ${execs:-?} executions, $cov, corpus $(ls "$work/corpus/$name" | wc -l) files," \
      "slowest input ${slow:-?} s wall; $(grep -c '^slow unit' "$work/$name.log" || true) slow inputs rerun alone"
    grep '^WARNING' "$work/$name.log" || true
  else
    echo "fuzz_$name: FAILED, see $work/$name.log" >&2
    grep -E 'ERROR|SUMMARY|Test unit written' "$work/$name.log" | head -20 >&2 || true
    failed=1
  fi
}
for t in "${targets[@]}"; do
  run_one "$t" & pids+=($!) names+=("$t")
  [ ${#pids[@]} -lt "$parallel" ] || wait_one
done
while [ ${#pids[@]} -gt 0 ]; do wait_one; done

if [ $failed -eq 0 ] && [ $keep -eq 0 ]; then rm -rf "$work"; fi
[ $failed -eq 0 ] || echo "fuzz: findings kept in $work" >&2
exit $failed
