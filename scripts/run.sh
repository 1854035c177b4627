#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it on the given
# file, or on the small sample image shipped in the repository.
set -euo pipefail
cd "$(dirname "$0")/.."
file="${1:-resources/samples/sample.iso}"
case "$file" in /*) ;; *) [ -e "$file" ] || file="$OLDPWD/$file" ;; esac
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQL_BUILD_TESTS=OFF >/dev/null
cmake --build build --parallel
if [ -x build/shell/quillarium ]; then
  exec build/shell/quillarium "$file"
else
  exec build/qlextract --list "$file"
fi
