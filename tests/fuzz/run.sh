#!/usr/bin/env bash
# Runs the fuzz targets of a QL_FUZZ build on their seeds: the builders'
# small images (fuzz_make_seeds), the test fixtures that fit each target,
# and whatever corpus an earlier run left in the work folder.
#
#   tests/fuzz/run.sh [-t SECONDS] [-p PARALLEL] [-w WORKDIR] BUILD_DIR [TARGET...]
#
# -t  seconds per target (default 20); -p  targets run at once (default 1);
# -w  work folder for corpora, logs and crash artifacts (default: a fresh
#     temporary folder, removed at the end unless something was found).
# Exit status 1 when any target found a crash, a leak or a timeout.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
seconds=20 parallel=1 work=""
while getopts "t:p:w:" o; do
  case $o in
    t) seconds=$OPTARG ;;
    p) parallel=$OPTARG ;;
    w) work=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || { echo "usage: $0 [-t SECONDS] [-p PARALLEL] [-w WORKDIR] BUILD_DIR [TARGET...]" >&2; exit 2; }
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

run_one() {
  local t=$1 corpus="$work/corpus/$1"
  mkdir -p "$corpus"
  cp -f "$work/seeds/$t"/* "$corpus"/ 2>/dev/null || true
  for p in $(patterns "$t"); do
    find "$repo/tests/fixtures" -type f -name "$p" -size -4M -exec cp -f {} "$corpus"/ \; 2>/dev/null || true
  done
  # Use a temporary folder of this run for the harness' own files.
  mkdir -p "$work/tmp/$t"
  TMPDIR="$work/tmp/$t" "$build/tests/fuzz/fuzz_$t" "$corpus" \
    -dict="$here/dict/$t.dict" -max_total_time="$seconds" -timeout=1 -rss_limit_mb=2560 \
    -artifact_prefix="$work/artifacts/$t-" -print_final_stats=1 >"$work/$t.log" 2>&1
}

failed=0
pids=() names=()
wait_one() {
  local pid=${pids[0]} name=${names[0]}
  pids=("${pids[@]:1}") names=("${names[@]:1}")
  if wait "$pid"; then
    local execs cov
    execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$work/$name.log" | awk '{print $2}' | tail -1)
    cov=$(grep -oE 'cov: [0-9]+' "$work/$name.log" | tail -1)
    echo "fuzz_$name: ${execs:-?} executions, $cov, corpus $(ls "$work/corpus/$name" | wc -l) files"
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
