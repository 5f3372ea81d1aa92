#!/usr/bin/env bash
# The example station: generates a few tones as MP3, FLAC, Ogg and WAV files under build/demo, starts the
# bundled test server once per endpoint on free ports, and runs vandrel on examples/vandrel.conf in the
# foreground until Ctrl-C, SIGTERM or SIGHUP, which stop the station and the servers alike (through
# build/demo/station.conf, which includes the example and adds the ports).
# Each server also plays what it receives to listeners (a browser, mpv, VLC) at the printed address;
# what the servers received stays under build/demo/server-*.
set -euo pipefail
bin=${1:-build/release/bin/vandrel}
cd "$(dirname "$0")/.."
demo=${VANDREL_DEMO_DIR:-build/demo}
mkdir -p "$demo/audio"

if [ ! -s "$demo/playlist.lst" ]; then
  sox -n -r 44100 -c 2 -b 16 "$demo/audio/tone-440.wav" synth 20 sine 440 vol 0.5
  sox -n -r 44100 -c 2 -b 16 "$demo/audio/tone-660.flac" synth 20 sine 660 vol 0.5
  sox -n -r 44100 -c 2 "$demo/audio/tone-880.ogg" synth 20 sine 880 vol 0.5
  sox -n -r 44100 -c 2 -b 16 -t wav - synth 20 sine 550 vol 0.5 | lame --quiet -b 128 - "$demo/audio/tone-550.mp3"
  ls "$(cd "$demo" && pwd)"/audio/* > "$demo/playlist.lst"
fi

# an empty calendar of our own, so that the station starts without a calendar error; an edited one stays
[ -s "$demo/calendar.xml" ] || printf '<?xml version="1.0" encoding="UTF-8"?>\n<eventlist>\n</eventlist>\n' \
  > "$demo/calendar.xml"

pids=()
station=""
# the station first, so that its last lines still reach the servers' recordings, then the servers
stop_all() {
  if [ -n "$station" ]; then
    kill -TERM "$station" 2>/dev/null || true
    wait "$station" 2>/dev/null || true
    station=""
  fi
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
cleanup() {
  stop_all
  echo
  echo "demo: recordings and title logs are in $demo/server-1 and $demo/server-2"
  echo "demo: (stream.bin, arrivals.tsv, connections.tsv, titles.tsv); vandrel's log is $demo/vandrel.log"
}
trap cleanup EXIT
# Ctrl-C, SIGTERM and SIGHUP end the demo through the EXIT trap, with the shell's usual statuses
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

{
  echo "include=examples/vandrel.conf"
  echo "logfile=$demo/vandrel.log"
  echo "playlistfile=$demo/playlist.lst"
  echo "calendarfile=$demo/calendar.xml"
} > "$demo/station.conf"
for n in 1 2; do
  rm -rf "$demo/server-$n"
  mkdir -p "$demo/server-$n"
  coproc_out="$demo/server-$n/ready"
  /usr/bin/python3 tests/peers/v1server.py --password demo-source --record "$demo/server-$n" \
    --duration 86400 --listen 0 > "$coproc_out" &
  pids+=($!)
  for _ in $(seq 1 50); do grep -q LISTEN "$coproc_out" 2>/dev/null && break; sleep 0.1; done
  port=$(awk '/READY/{print $2}' "$coproc_out")
  listen=$(awk '/LISTEN/{print $2}' "$coproc_out")
  [ -n "$port" ] || { echo "demo: test server $n did not start" >&2; exit 1; }
  echo "serverport_$n=$port" >> "$demo/station.conf"
  echo "demo: test server $n takes titles on 127.0.0.1:$port and the stream on port $((port + 1))"
  echo "listen: http://127.0.0.1:$listen/stream"
  echo "demo: what server $n receives is recorded in $demo/server-$n"
done

echo "demo: running vandrel on examples/vandrel.conf (through $demo/station.conf); Ctrl-C stops"
# in the background, so that the shell's traps run at once when a signal comes; the station is stopped
# by them (a background job does not get the terminal's Ctrl-C itself)
"$bin" "$demo/station.conf" &
station=$!
wait "$station" || true
station=""
