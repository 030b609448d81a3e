#!/bin/bash
# The demo end to end: a coverage capture over a headless run, a module
# generated from it, a second tree built with CORVANE_GENERATED_MODULES, and
# the same run on both trees. The state trace, the WAV and the pictures at
# frames 300, 1000 and the last must be identical; a second capture, on the
# tree with the bodies, gives the interpreter's share of the instructions.
#
#   bash tools/codegen/demo_round_trip.sh [WORK_DIR]    (FRAMES=3000 by default)
#
# Needs the plain tree `build` with corvane-headless, corvane-codegen and
# demo.sfc built.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-$src/build-round-trip}
frames=${FRAMES:-3000}
base=$src/build
rom=$base/demo.sfc
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
mkdir -p "$work"

echo "== capture: $frames frames on the interpreter"
rm -rf "$work/capture" "$work/module"
"$base/corvane-headless" --frames "$frames" --coverage-capture "$work/capture" "$rom" | tee "$work/capture.log"

echo "== generate"
"$base/corvane-codegen" --rom "$rom" --capture "$work/capture" --out "$work/module"

echo "== build the tree with the generated module"
export CCACHE_BASEDIR=/work CCACHE_NOHASHDIR=1
cmake -S "$src" -B "$work/tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_BUILD_TESTS=OFF \
    -DCORVANE_BUILD_BENCH=OFF -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
    -DCORVANE_GENERATED_MODULES="$work/module" > /dev/null
cmake --build "$work/tree" -j2 --target corvane-headless > "$work/tree-build.log"

run_tree() {  # name headless
    local out=$work/$1
    rm -rf "$out"
    mkdir -p "$out"
    "$2" --frames "$frames" --trace "$out/trace.txt" --wav "$out/audio.wav" --shot "$out/frame_last.png" "$rom" \
        | tee "$out/run.log"
    for shot in 300 1000; do
        if [ "$shot" -lt "$frames" ]; then
            "$2" --frames "$frames" --shot "$out/frame_$shot.png" --shot-frame "$shot" "$rom" > /dev/null
        fi
    done
}

echo "== run: interpreter only"
run_tree interpreter "$base/corvane-headless"
echo "== run: with the generated bodies"
run_tree compiled "$work/tree/corvane-headless"
grep -q "compiled bodies: [1-9]" "$work/compiled/run.log" || { echo "no compiled body is active"; exit 1; }

status=0
for file in trace.txt audio.wav frame_300.png frame_1000.png frame_last.png; do
    [ -e "$work/interpreter/$file" ] || continue
    if cmp -s "$work/interpreter/$file" "$work/compiled/$file"; then
        echo "identical: $file"
    else
        echo "DIFFERENT: $file"
        status=1
    fi
done

echo "== second capture, with the bodies"
rm -rf "$work/capture2"
"$work/tree/corvane-headless" --frames "$frames" --coverage-capture "$work/capture2" "$rom" > "$work/capture2.log"
before=$(sed -n 's/^interpreted instructions: //p' "$work/capture.log")
after=$(sed -n 's/^interpreted instructions: //p' "$work/capture2.log")
echo "interpreted instructions: $before without bodies, $after with them"
awk -v a="$after" -v b="$before" 'BEGIN { printf "interpreter share: %.2f %%\n", b ? 100 * a / b : 0 }'
exit $status
