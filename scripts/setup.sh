#!/usr/bin/env bash
# Installs every Debian package the project builds and tests with. Idempotent; installing needs root.
# With --check it only tells, without privileges, whether anything is missing (status 1, the names on
# standard error) or not (status 0).
set -euo pipefail

check_only=0
[ "${1:-}" = "--check" ] && check_only=1

export DEBIAN_FRONTEND=noninteractive

packages=(
  cmake g++ make pkg-config
  libexpat1-dev libflac-dev libvorbis-dev libogg-dev
  libmpg123-dev libmp3lame-dev libfdk-aac-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-dev
  ffmpeg sox lame mpg123 flac vorbis-tools faad curl
  python3 python3-mutagen libxml2-utils tzdata
  libshout3-dev
  mp3gain vorbisgain oggz-tools
  chromium chromium-driver python3-selenium
  icecast2
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$check_only" -eq 1 ]; then
  echo "setup.sh: missing: ${missing[*]}" >&2
  exit 1
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "setup.sh: run as root to install ${missing[*]} (apt-get needs it)" >&2
  exit 1
fi

# libfdk-aac lives in the non-free component: add it for the archive apt already uses,
# in a file of our own so the system's sources stay untouched.
nonfree=/etc/apt/sources.list.d/vandrel-non-free.sources
if [ ! -f "$nonfree" ]; then
  src=""
  for f in /etc/apt/sources.list.d/debian.sources /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && [ "$f" != "$nonfree" ] && grep -q '^URIs:' "$f" && { src=$f; break; }
  done
  if [ -n "$src" ]; then
    # one stanza per stanza of the source, same URIs and Suites, only non-free
    awk '
      function flush() { if (uris != "" && suites != "") { printf "Types: deb\nURIs: %s\nSuites: %s\nComponents: non-free\n%s\n", uris, suites, (signed != "" ? "Signed-By: " signed "\n" : "") } uris=""; suites=""; signed="" }
      /^[[:space:]]*$/ { flush(); next }
      /^URIs:/ { sub(/^URIs:[[:space:]]*/, ""); uris=$0 }
      /^Suites:/ { sub(/^Suites:[[:space:]]*/, ""); suites=$0 }
      /^Signed-By:/ { sub(/^Signed-By:[[:space:]]*/, ""); signed=$0 }
      END { flush() }
    ' "$src" > "$nonfree"
  elif [ -f /etc/apt/sources.list ]; then
    grep -E '^deb ' /etc/apt/sources.list | sed -E 's/^(deb +(\[[^]]*\] +)?[^ ]+ +[^ ]+).*/\1 non-free/' \
      > /etc/apt/sources.list.d/vandrel-non-free.list
  fi
fi

apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
