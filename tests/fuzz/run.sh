#!/usr/bin/env bash
# Runs the fuzz targets of a QL_FUZZ build on their seeds: the builders'
# small images (fuzz_make_seeds), the test fixtures that fit each target,
# and whatever corpus an earlier run left in the work folder.
#
#   tests/fuzz/run.sh [-t SECONDS] [-T TIMEOUT] [-p PARALLEL] [-w WORKDIR] BUILD_DIR [TARGET...]
#
# -t  seconds per target (default 20); -T  seconds one input may take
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
[ ${#targets[@]} -gt 0 ] || targets=(iso udf nrg desc desc_data st msa)

keep=1
if [ -z "$work" ]; then work="$(mktemp -d /tmp/qlfuzzrun.XXXXXX)"; keep=0; fi
mkdir -p "$work/seeds" "$work/artifacts"
"$build/tests/fuzz/fuzz_make_seeds" "$work/seeds"

# Fixture patterns per target (file names under tests/fixtures).
patterns() {
  case $1 in
    iso) echo "*.iso *.bin *.img" ;;
    udf) echo "*.iso" ;;
    nrg) echo "*.nrg" ;;
    desc) echo "*.cue *.ccd *.mds" ;;
    desc_data) echo "*.bin *.img *.mdf" ;;
    st) echo "*.st" ;;
    msa) echo "*.msa" ;;
  esac
}

# The shortest of three lone runs of one input, in milliseconds.
lone_ms() {
  local t=$1 file=$2 best=""
  for _ in 1 2 3; do
    local ms
    ms=$("$build/tests/fuzz/fuzz_$t" "$file" 2>&1 | sed -n 's/^Executed .* in \([0-9]*\) ms$/\1/p' | tail -1)
    [ -n "$ms" ] || ms=999999
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}

run_one() {
  local t=$1 corpus="$work/corpus/$1"
  mkdir -p "$corpus" "$work/artifacts/load"
  cp -f "$work/seeds/$t"/* "$corpus"/ 2>/dev/null || true
  for p in $(patterns "$t"); do
    find "$repo/tests/fixtures" -type f -name "$p" -size -4M -exec cp -f {} "$corpus"/ \; 2>/dev/null || true
  done
  # The harness writes every input and its extraction: keep that in memory.
  local scratch="$work/tmp/$t"
  if [ -d /dev/shm ] && [ -w /dev/shm ]; then scratch="$(mktemp -d /dev/shm/qlfuzz-$t.XXXXXX)"; fi
  mkdir -p "$scratch"
  export TMPDIR="$scratch"
  : >"$work/$t.log"
  # A timeout whose input runs well within the limit when run alone was the
  # machine's load, not the reader: it is set aside under artifacts/load/
  # and the fuzzer goes on for the rest of its time.
  local deadline=$((SECONDS + seconds)) rc=0 round=0
  while [ $((deadline - SECONDS)) -gt 0 ]; do
    round=$((round + 1)) rc=0
    "$build/tests/fuzz/fuzz_$t" "$corpus" \
      -dict="$here/dict/$t.dict" -max_total_time=$((deadline - SECONDS)) -timeout="$timeout" -rss_limit_mb=2560 \
      -artifact_prefix="$work/artifacts/$t-" -print_final_stats=1 >"$work/$t.round.log" 2>&1 || rc=$?
    cat "$work/$t.round.log" >>"$work/$t.log"
    [ $rc -ne 0 ] || break
    local unit
    unit=$(sed -n 's/.*Test unit written to \(.*-timeout-[0-9a-f]*\)$/\1/p' "$work/$t.round.log" | tail -1)
    [ -n "$unit" ] || break
    local ms
    ms=$(lone_ms "$t" "$unit")
    if [ "$ms" -ge $((timeout * 1000 / 2)) ]; then break; fi
    echo "fuzz_$t: timeout under load, $ms ms alone: $(basename "$unit")" >>"$work/$t.log"
    mv "$unit" "$work/artifacts/load/"
  done
  rm -f "$work/$t.round.log"
  rm -rf "$scratch"
  return $rc
}

failed=0
pids=() names=()
wait_one() {
  local pid=${pids[0]} name=${names[0]}
  pids=("${pids[@]:1}") names=("${names[@]:1}")
  if wait "$pid"; then
    local execs cov load
    execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$work/$name.log" | awk '{s += $2} END {print s}')
    cov=$(grep -oE 'cov: [0-9]+' "$work/$name.log" | tail -1)
    load=$(grep -c 'timeout under load' "$work/$name.log" || true)
    echo "fuzz_$name: ${execs:-?} executions, $cov, corpus $(ls "$work/corpus/$name" | wc -l) files" \
      "($load timeouts under load set aside)"
  else
    echo "fuzz_$name: FAILED, see $work/$name.log" >&2
    grep -E 'ERROR|SUMMARY|Test unit written|timeout' "$work/$name.log" | head -20 >&2 || true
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
