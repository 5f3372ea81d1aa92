#!/usr/bin/env bash
# Prepares the example station's files under build/demo and runs vandrel on examples/vandrel.conf
# in the foreground until Ctrl-C.
set -euo pipefail
bin=${1:-build/release/bin/vandrel}
cd "$(dirname "$0")/.."
demo=build/demo
mkdir -p "$demo/audio"

if [ ! -s "$demo/playlist.lst" ]; then
  sox -n -r 44100 -c 2 "$demo/audio/tone-440.wav" synth 20 sine 440 vol 0.5
  sox -n -r 44100 -c 2 "$demo/audio/tone-660.flac" synth 20 sine 660 vol 0.5
  sox -n -r 44100 -c 2 "$demo/audio/tone-880.ogg" synth 20 sine 880 vol 0.5
  sox -n -r 44100 -c 2 -t wav - synth 20 sine 550 vol 0.5 | lame --quiet -b 128 - "$demo/audio/tone-550.mp3"
  ls "$PWD/$demo"/audio/* > "$demo/playlist.lst"
fi

echo "vandrel: running on examples/vandrel.conf; log in $demo/vandrel.log; Ctrl-C stops"
exec "$bin" examples/vandrel.conf
