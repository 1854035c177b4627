#!/usr/bin/env bash
# Makes resources/samples/sample.iso: a small ISO 9660 + Joliet image with a
# few folders and files, the image the run command opens by default.
set -euo pipefail
cd "$(dirname "$0")"
src=$(mktemp -d)
trap 'rm -rf "$src"' EXIT
mkdir -p "$src/Documents/Letters" "$src/Music"
printf 'Quillarium sample image.\n' > "$src/README.TXT"
printf 'Dear reader,\nthis is a letter.\n' > "$src/Documents/Letters/letter.txt"
printf 'Notes about the sample.\n' > "$src/Documents/Notes – 2026.txt"
head -c 3000 /dev/zero | tr '\0' 'x' > "$src/Music/playlist.m3u"
: > "$src/empty.dat"
find "$src" -exec touch -h -d '2026-03-07 14:05:08' {} +
genisoimage -quiet -no-pad -J -r -V QL_SAMPLE -o sample.iso "$src"
