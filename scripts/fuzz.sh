#!/usr/bin/env bash
# Builds every libFuzzer target (executables named fuzz_*) with clang in build/fuzz and runs each for
# a bounded time (FUZZ_SECONDS, default 10) with tight limits per input, so that a cost fault shows
# as a time-out or an out-of-memory. A crash, leak, time-out or out-of-memory fails the script.
#
# Each target starts from its committed corpus fuzz/corpus/<target>/, copied into build/fuzz/corpus
# so that the inputs a run adds stay out of the source tree. An input that fails a run is put into
# fuzz/corpus/<target>/ as well: once its fault is fixed it is committed there, and `make test`
# replays it as a regression case.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
seconds=${FUZZ_SECONDS:-10}
build=build/fuzz
# per input: seconds, and megabytes for the whole process (also the largest single allocation)
limits=(-timeout=2 -rss_limit_mb=512)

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

for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  artifacts="$build/artifacts/$target"
  mkdir -p "$corpus" "$artifacts"
  if [ -d "fuzz/corpus/$target" ]; then
    cp -p "fuzz/corpus/$target"/* "$corpus"/ 2>/dev/null || true
  fi
  echo "fuzz.sh: $target for ${seconds}s"
  status=0
  "$build/bin/$target" -max_total_time="$seconds" "${limits[@]}" -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$corpus" >"$build/$target.log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$build/$target.log" >&2
    for found in "$artifacts"/*; do
      [ -f "$found" ] || continue
      mkdir -p "fuzz/corpus/$target"
      cp -p "$found" "fuzz/corpus/$target/"
      echo "fuzz.sh: kept $(basename "$found") in fuzz/corpus/$target/: fix its fault, then commit it" >&2
    done
    echo "fuzz.sh: $target failed with status $status" >&2
    exit "$status"
  fi
  tail -n 3 "$build/$target.log"
done
