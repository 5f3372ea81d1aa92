#!/usr/bin/env bash
# Flood stage of CI: runs scripts/flood.py's attacks (10 s per port) against a real station from
# 127.0.0.2 while a client on 127.0.0.1 must be served within 1 s. Arguments: the stages to run
# (title, admin, dj; default all). FLOOD_BINARY names the station binary (default: the test build's).
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${FLOOD_BINARY:-build/test/bin/vandrel}
if [ ! -x "$binary" ]; then
  echo "flood.sh: no station binary at $binary (build it first, or set FLOOD_BINARY)" >&2
  exit 1
fi
# the whole run is bounded even if a stage hangs: 3 stages of 10 s, start-up and settling
exec timeout 300 python3 scripts/flood.py "$binary" "$@"
