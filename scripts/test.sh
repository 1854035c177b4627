#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: first
# the normal build, then the whole suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer, then a short run of every fuzz target on its
# seeds (tests/fuzz/README.md tells how to run them longer).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
export QT_QPA_PLATFORM=offscreen
jobs="$(nproc)"

echo "== build and tests"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQL_WERROR=ON >/dev/null
cmake --build build --parallel "$jobs"
ctest --test-dir build --output-on-failure --parallel "$jobs"

echo "== build and tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQL_SANITIZE=ON -DQL_WERROR=ON >/dev/null
cmake --build build-sanitize --parallel "$jobs"
# Qt keeps some allocations until the process ends; those are not ours.
export ASAN_OPTIONS="detect_leaks=1:strict_init_order=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/fuzz/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir build-sanitize --output-on-failure --parallel "$jobs"

echo "== fuzz targets, a short run each on their seeds"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DQL_FUZZ=ON -DQL_BUILD_SHELL=OFF -DQL_BUILD_TESTS=OFF >/dev/null
cmake --build build-fuzz --parallel "$jobs" --target fuzz_all
unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS
bash tests/fuzz/run.sh -t "${QL_FUZZ_SECONDS:-20}" -p "$jobs" build-fuzz
