#!/usr/bin/env bash
# Guards a change to guest execution against behaviour drift: records the
# per-frame state trace, the sound and the last picture of every shared test
# ROM and the demo, and later compares a new build's against them.
#
#   bash tools/trace_compare.sh capture DIR [FRAMES]   (before the change)
#   bash tools/trace_compare.sh compare DIR [FRAMES]   (after it)
#
# Uses build/corvane-headless; FRAMES defaults to 1200. Exits 1 when any ROM
# differs and names it.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-} dir=${2:-} frames=${3:-1200}
if [ "$mode" != capture ] && [ "$mode" != compare ] || [ -z "$dir" ]; then
  echo "usage: $0 capture|compare DIR [FRAMES]" >&2
  exit 2
fi
tool=build/corvane-headless
shared=${CORVANE_SHARED_DIR:-../shared}
mkdir -p "$dir"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

roms=$(find "$shared/testdata/roms" -name '*.sfc' -o -name '*.smc' | sort)
roms="$roms build/demo.sfc"
differ=0 count=0
for rom in $roms; do
  name=$(echo "${rom#"$shared"/testdata/roms/}" | tr '/' '_')
  rm -f "$scratch"/*
  "$tool" --frames "$frames" --trace "$scratch/trace" --wav "$scratch/wav" --shot "$scratch/shot.png" "$rom" \
    >/dev/null 2>"$scratch/stderr" || echo "exit $?" >>"$scratch/trace"
  {
    cat "$scratch/trace"
    echo "wav $(sha256sum <"$scratch/wav" | cut -d' ' -f1)"
    echo "shot $(sha256sum <"$scratch/shot.png" | cut -d' ' -f1)"
  } >"$scratch/record"
  count=$((count + 1))
  if [ "$mode" = capture ]; then
    cp "$scratch/record" "$dir/$name.txt"
  elif ! cmp -s "$scratch/record" "$dir/$name.txt"; then
    echo "differs: $rom (first difference: $(cmp "$scratch/record" "$dir/$name.txt" 2>&1 | head -1))"
    differ=1
  fi
done
if [ "$mode" = capture ]; then
  echo "captured $count ROMs x $frames frames into $dir"
elif [ $differ -eq 0 ]; then
  echo "all $count ROMs identical over $frames frames"
fi
exit $differ
