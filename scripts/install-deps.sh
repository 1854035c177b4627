#!/usr/bin/env bash
# Brings a Debian 12 machine everything the build, the tests and the
# benchmarks need. Safe to run again: it does nothing when all is present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev libxcb1-dev
  zlib1g-dev libgtest-dev
  clang libclang-rt-14-dev
  libunrar-dev libunrar-headers unrar
  genisoimage xorriso mtools 7zip libarchive-tools sox hatari time bchunk unshield vcdimager
  xvfb xauth x11-apps imagemagick gettext desktop-file-utils
  openbox xdotool pcmanfm libxfixes-dev python3 strace
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

# The UnRAR library lives in Debian's non-free component: add just that
# component, from the same mirror the system already uses.
needs_non_free=no
for p in libunrar-dev libunrar-headers unrar; do
  if [[ " ${missing[*]} " == *" $p "* ]] && ! apt-cache policy "$p" 2>/dev/null | grep -q 'Candidate: [0-9]'; then
    needs_non_free=yes
  fi
done
if [ "$needs_non_free" = yes ]; then
  list=/etc/apt/sources.list.d/quillarium-non-free.sources
  if [ ! -f "$list" ]; then
    uri=$(grep -hm1 '^URIs:' /etc/apt/sources.list.d/debian.sources 2>/dev/null | awk '{print $2}')
    if [ -z "$uri" ]; then
      uri=$(grep -hm1 '^deb ' /etc/apt/sources.list 2>/dev/null | awk '{print $2}')
    fi
    printf 'Types: deb\nURIs: %s\nSuites: bookworm bookworm-updates\nComponents: non-free\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' "$uri" | $SUDO tee "$list" >/dev/null
  fi
fi

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
