#!/usr/bin/env bash
# Plays the demo in a real window for a long time with random input,
# run-ahead and rewind on, and checks what a long session must keep:
#
#   bash tools/soak/run.sh [SECONDS] [PROGRAM]
#
# SECONDS defaults to 3600; PROGRAM to build-asan/corvane when it exists (so
# any AddressSanitizer or UndefinedBehaviorSanitizer report fails the run),
# else build/corvane. Leaks show here as resident memory that grows; the exit
# leak check is left to the suite, because under X it reports what the
# system's libraries keep (the session-bus connection) in ways no
# suppression matches reliably. The program runs
# under a private Xvfb with SDL's disk audio driver writing to /dev/null, which
# takes the samples at the device's real rate. Every 0.2 s a random controller
# key goes down or up (never Select with R, the save-state browser's chord);
# every 45 s (once, half-way, in short runs) the rewind filmstrip opens,
# scrubs back a few steps and commits (or, one time in four, backs out);
# run-ahead is 2.
#
# After SECONDS it asks the program to quit. It fails when the program does
# not end cleanly within a minute of that, when stderr holds a sanitizer
# report, and, for runs of five minutes or more, when resident memory grows by
# 1 MiB or more after the first minute or the audio device underflows after
# its first ten seconds. The figures, with the frame rate the program kept,
# are printed at the end; a failed run's files stay in the directory it names.
set -uo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-3600}
program=${2:-}
if [ -z "$program" ]; then
  program=build/corvane
  [ -x build-asan/corvane ] && program=build-asan/corvane
fi
program=$(realpath "$program")
rom=$(realpath "$(dirname "$program")/demo.sfc")
for tool in Xvfb xdotool; do
  command -v $tool >/dev/null || { echo "soak: $tool is not installed"; exit 77; }
done
[ -x "$program" ] && [ -f "$rom" ] || { echo "soak: build $program and its demo.sfc first"; exit 1; }

dir=$(mktemp -d /tmp/corvane-soak-XXXXXX)
echo "soak: $seconds s of $program in $dir"
Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp 5>"$dir/display" 2>"$dir/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.1; done
[ -s "$dir/display" ] || { echo "soak: Xvfb did not start"; exit 1; }
export DISPLAY=:$(head -1 "$dir/display")
cleanup() { kill "$xvfb_pid" 2>/dev/null; }
trap cleanup EXIT

cat >"$dir/config.ini" <<'EOF'
[General]
Autosave = 0
RunAhead = 2
[Graphics]
WindowScale = 1
[Rewind]
Enabled = 1
EOF
(
  cd "$dir" || exit 1
  SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null \
    CORVANE_AUDIO_STATS="$dir/audio_stats.txt" \
    ASAN_OPTIONS=detect_leaks=0 \
    exec "$program" --config "$dir/config.ini" --no-launcher "$rom" >"$dir/stdout.txt" 2>"$dir/stderr.txt"
) &
pid=$!

for _ in $(seq 100); do
  grep -q "first frame simulated" "$dir/stderr.txt" 2>/dev/null && break
  sleep 0.2
done
window=$(timeout 20 xdotool search --sync --name 'Aldmere Recompiled' | head -1)
[ -n "$window" ] && xdotool windowfocus --sync "$window" 2>/dev/null

keys=(x z s a c v Return Shift_R Up Down Left Right)
rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$1/status" 2>/dev/null; }
start=$(date +%s)
next_rewind=$(( start + (seconds < 90 ? seconds / 2 : 45) ))
next_sample=$start
rewinds=0 backouts=0
: >"$dir/rss.txt"
while kill -0 "$pid" 2>/dev/null; do
  now=$(date +%s)
  if [ "$now" -ge "$next_sample" ]; then
    echo "$(( now - start )) $(rss_kib "$pid")" >>"$dir/rss.txt"
    next_sample=$(( now + 10 ))
  fi
  if [ "$now" -ge "$next_rewind" ]; then
    next_rewind=$(( now + 45 ))
    for key in "${keys[@]}"; do xdotool keyup "$key"; done
    xdotool key F12
    sleep 0.5
    for _ in $(seq $(( RANDOM % 6 + 1 ))); do xdotool key Left; sleep 0.1; done
    if [ $(( RANDOM % 4 )) -eq 0 ]; then xdotool key Escape; backouts=$(( backouts + 1 ))
    else xdotool key Return; rewinds=$(( rewinds + 1 )); fi
    sleep 0.5
    continue
  fi
  key=${keys[RANDOM % ${#keys[@]}]}
  if [ $(( RANDOM % 2 )) -eq 0 ]; then
    # Select with R opens the save-state browser, which freezes the game:
    # a player asks for it, random input does not.
    [ "$key" = Shift_R ] && xdotool keyup v
    [ "$key" = v ] && xdotool keyup Shift_R
    xdotool keydown "$key"
  else
    xdotool keyup "$key"
  fi
  sleep 0.2
  elapsed=$(( $(date +%s) - start ))
  if [ "$elapsed" -ge "$seconds" ] && [ -z "${quit_sent:-}" ]; then
    # SDL turns SIGTERM into a quit event: the program closes as a player's would.
    kill -TERM "$pid"
    quit_sent=$elapsed
  fi
  if [ -n "${quit_sent:-}" ] && [ "$elapsed" -gt $(( quit_sent + 60 )) ]; then
    echo "soak: the program did not end within a minute of being asked to quit"
    kill -9 "$pid"
  fi
done
wait "$pid"
status=$?

failed=0
echo "exit status: $status"
[ "$status" -eq 0 ] || failed=1
if grep -nE "ERROR: (Address|Leak)Sanitizer|runtime error:|SUMMARY: .*Sanitizer" "$dir/stderr.txt"; then
  echo "soak: sanitizer report in $dir/stderr.txt"
  failed=1
fi
echo "rewind commits: $rewinds, backouts: $backouts, filmstrip opened $(grep -c 'rewind filmstrip OPEN' "$dir/stderr.txt") times"
grep -m1 "\[runahead\]" "$dir/stderr.txt"
grep -m1 -o "frame service: .*" "$dir/stderr.txt"

first_minute=$(awk '$1 >= 60 {print $2; exit}' "$dir/rss.txt")
peak=$(awk 'BEGIN {m = 0} $2 > m {m = $2} END {print m}' "$dir/rss.txt")
last=$(awk 'NF == 2 {v = $2} END {print v}' "$dir/rss.txt")
echo "resident memory: ${first_minute:-?} KiB after the first minute, $last KiB at the end, $peak KiB at most"

# Underflows counted after the device's first ten seconds (priming and start-up).
read -r underflows missing < <(awk '!/^#/ { if (!t0) t0 = $1; if ($1 - t0 <= 10000) { u0 = $7; m0 = $13 } u = $7; m = $13 }
  END { print u - u0, m - m0 }' "$dir/audio_stats.txt" 2>/dev/null)
echo "audio underflows after the first 10 s: ${underflows:-?} (${missing:-?} frames missing)"

if [ "$seconds" -ge 300 ]; then
  if [ -z "$first_minute" ] || [ $(( peak - first_minute )) -ge 1024 ]; then
    echo "soak: resident memory grew by $(( peak - ${first_minute:-0} )) KiB after the first minute"
    failed=1
  fi
  if [ "${underflows:-1}" != 0 ]; then
    echo "soak: the audio device underflowed"
    failed=1
  fi
fi
if [ "$failed" -eq 0 ]; then
  echo "soak: passed"
  rm -rf "$dir"
else
  echo "soak: FAILED (files in $dir)"
fi
exit $failed
