#!/bin/sh
# Runs a ROM headless twice for the same number of frames and checks that the
# two state traces are byte-identical. Usage: headless_twice.sh TOOL ROM FRAMES
set -eu
tool=$1 rom=$2 frames=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$tool" --frames "$frames" --trace "$dir/first.txt" "$rom" >/dev/null
"$tool" --frames "$frames" --trace "$dir/second.txt" "$rom" >/dev/null
test "$(wc -l < "$dir/first.txt")" -eq "$frames"
cmp "$dir/first.txt" "$dir/second.txt"
