#!/usr/bin/env bash
# vornplay by hand: streams on one card in real time for SECONDS (default 60): 8 channels at
# 48 kHz and 2 channels at 192 kHz through Wave1, playing and recording at once. Prints
# vornplay's report (glitches, how late the notification came after the engine's half-buffer
# point) and vornhost's CPU per second of audio (from /proc).
#   bench/vornplay_bench.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-60}
play="$build/tools/vornplay/vornplay"
. bench/bench_machine.sh
start_machine "$build/tools/vornhost/vornhost" --card Digrae
for stream in "8 48000" "2 192000"; do
  set -- $stream
  c0=$(cpu)
  report=$("$play" play Wave1 --tone 1000 --channels "$1" --rate "$2" --seconds "$seconds" --record "$work/back.wav")
  c1=$(cpu)
  ms=$(( (c1 - c0) * 1000 / ticks ))
  echo "$1 channels at $2 Hz, $seconds s: $report; vornhost $((ms / seconds)) ms CPU per second of audio"
done
