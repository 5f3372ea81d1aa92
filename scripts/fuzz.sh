#!/usr/bin/env bash
# Builds every libFuzzer target (executables named fuzz_*) with clang in build/fuzz and runs
# each for a bounded time (FUZZ_SECONDS, default 10). A crash, leak or time-out fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
seconds=${FUZZ_SECONDS:-10}
build=build/fuzz

mkdir -p "$build"
if ! CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DVANDREL_FUZZ=ON \
  -DVANDREL_SANITIZE=address,fuzzer-no-link >"$build/configure.log" 2>&1; then
  cat "$build/configure.log" >&2
  exit 1
fi

mapfile -t targets < <(cmake --build "$build" --target help | grep -oE '^\.\.\. fuzz_[A-Za-z0-9_]+' | sed 's/^\.\.\. //' | sort -u)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz.sh: no fuzz targets"
  exit 0
fi
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

# a few seeds so the first seconds are spent inside the parsers
seed() { # target name bytes...
  local dir="$build/corpus/$1"
  mkdir -p "$dir"
  printf "$3" > "$dir/$2"
}
seed fuzz_metadata_tag_reader v3title 'ID3\x03\x00\x00\x00\x00\x00\x1aTIT2\x00\x00\x00\x04\x00\x00\x00abcTPE1\x00\x00\x00\x02\x00\x00\x00x'
seed fuzz_metadata_tag_reader v4ext 'ID3\x04\x00\x40\x00\x00\x00\x16\x00\x00\x00\x06\x01\x00TIT2\x00\x00\x00\x02\x00\x00\x03a'
seed fuzz_metadata_tag_reader v1 "$(printf 'x%.0s' {1..20})TAGtitle\x00"
seed fuzz_metadata_frame_fields comment '\x06\x01eng\xff\xfea\x00\x00\x00b\x00'
seed fuzz_metadata_frame_fields genre '\x0b\x00(17)(18)Rock'

for target in "${targets[@]}"; do
  mkdir -p "$build/corpus/$target"
  echo "fuzz.sh: $target for ${seconds}s"
  status=0
  "$build/bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "$build/corpus/$target" >"$build/$target.log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$build/$target.log" >&2
    echo "fuzz.sh: $target failed with status $status" >&2
    exit "$status"
  fi
  tail -n 3 "$build/$target.log"
done
