#!/usr/bin/env bash
# Sets up a fresh Debian machine if needed, builds the program and runs it.
# Arguments are handed to the program (a ROM path, options); without any, the
# demo cartridge the build assembles from assets/demo runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
# Only what running needs: the program and the demo cartridge (the tests,
# tools and benchmarks build with tools/test.sh or a plain cmake --build).
cmake --build build -j "$(nproc)" --target corvane demo_rom
if [ $# -eq 0 ]; then
  exec build/corvane --no-launcher build/demo.sfc
fi
exec build/corvane "$@"
