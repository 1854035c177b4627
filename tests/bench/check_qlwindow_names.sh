#!/usr/bin/env bash
# qlwindow opens an image whose name is not valid UTF-8 (a Latin-1 "é"), as
# the program does, given whole or relative to the current folder.
#   check_qlwindow_names.sh QLWINDOW SAMPLE_IMAGE
set -eu
qlwindow="$1"
sample="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
name="$(printf 'caf\351.iso')"
cp "$sample" "$work/$name"
export QT_QPA_PLATFORM=offscreen
"$qlwindow" --open "$work/$name"
cd "$work"
"$qlwindow" --open "$name"
