#!/usr/bin/env bash
# Fuzzes the readers of outside input with libFuzzer, one target after the
# other, niced, in a clang build tree of its own (build-fuzz).
#
#   bash tools/fuzz/run.sh [SECONDS] [NAME...]
#
# SECONDS per target defaults to 600; without names every tools/fuzz/<name>/
# runs. Inputs that reach new code collect in build-fuzz/corpus/<name>
# (tools/fuzz/<name>/corpus stays as committed); a crash, leak, sanitizer
# report or time-out is written to build-fuzz/findings/<name>/ and makes the
# exit status 1. Each target's log, ending with its executions and corpus
# size, is build-fuzz/findings/<name>.log.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-600}
shift || true
bash tools/deps.sh libclang-rt-14-dev
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DCORVANE_FUZZ=ON -DCORVANE_BUILD_TESTS=OFF -DCORVANE_BUILD_BENCH=OFF >/dev/null
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for source in tools/fuzz/*/fuzz_*.cpp; do names+=("$(basename "$(dirname "$source")")"); done
fi
targets=()
for name in "${names[@]}"; do targets+=("corvane-fuzz-$name"); done
nice cmake --build build-fuzz -j2 --target "${targets[@]}"
status=0
for name in "${names[@]}"; do
  # Absolute: a target may be inside a scratch directory when it crashes.
  corpus=$PWD/build-fuzz/corpus/$name findings=$PWD/build-fuzz/findings/$name
  mkdir -p "$corpus" "$findings"
  dict=()
  [ -f "tools/fuzz/$name/$name.dict" ] && dict=(-dict="tools/fuzz/$name/$name.dict")
  echo "fuzzing $name for $seconds s"
  if ! nice -n 15 "build-fuzz/corvane-fuzz-$name" "$corpus" "tools/fuzz/$name/corpus" "${dict[@]}" \
      -max_total_time="$seconds" -close_fd_mask=3 -rss_limit_mb=2048 -timeout=20 -print_final_stats=1 \
      -artifact_prefix="$findings/" >"build-fuzz/findings/$name.log" 2>&1; then
    echo "FINDING in $name: see build-fuzz/findings/$name.log and $findings/"
    status=1
  fi
  grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::new_units_added)' "build-fuzz/findings/$name.log" || true
  echo "corpus: $(find "$corpus" -type f | wc -l) new files + $(find "tools/fuzz/$name/corpus" -type f | wc -l) seeds"
done
exit $status
