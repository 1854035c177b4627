#!/usr/bin/env bash
# cmake --install of a build into a fresh DESTDIR under an unusual prefix:
# every file of a desktop install is there, and the installed programs run
# from there (the window on the offscreen platform, on the sample image).
#   check_install.sh BUILD_DIR SAMPLE_IMAGE
set -euo pipefail
build=$1 sample=$2
dest=$(mktemp -d /tmp/qlinstall.XXXXXX)
trap 'rm -rf "$dest"' EXIT
prefix=/opt/quillarium
DESTDIR="$dest" cmake --install "$build" --prefix "$prefix" >/dev/null
root="$dest$prefix"
status=0
for f in bin/quillarium bin/qlextract share/quillarium/Quillarium.en.mo share/quillarium/Quillarium.pl.mo \
  share/applications/Kavrel.Quillarium.desktop share/icons/hicolor/128x128/apps/Kavrel.Quillarium.png \
  share/icons/hicolor/64x64/apps/Kavrel.Quillarium.png; do
  [ -e "$root/$f" ] || { echo "missing from the install: $f"; status=1; }
done
# A helper the build made goes beside the program.
for helper in quillarium-rarhelper; do
  [ ! -x "$build/$helper" ] || [ -x "$root/bin/$helper" ] || { echo "missing from the install: bin/$helper"; status=1; }
done
grep -qx "Exec=\"$prefix/bin/quillarium\" %f" "$root/share/applications/Kavrel.Quillarium.desktop" ||
  { echo "the desktop entry does not start $prefix/bin/quillarium"; status=1; }
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$root/share/applications/Kavrel.Quillarium.desktop" || status=1
fi
"$root/bin/qlextract" --list "$sample" | grep -q . || { echo "the installed qlextract lists nothing"; status=1; }
# The window starts on the image and keeps running until it is stopped.
rc=0
QT_QPA_PLATFORM=offscreen timeout 3 "$root/bin/quillarium" "$sample" || rc=$?
[ $rc -eq 124 ] || { echo "the installed program ended by itself with status $rc"; status=1; }
[ $status -ne 0 ] || echo "install under $prefix: complete, both programs run"
exit $status
