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
host_bin="$build/tools/vornhost/vornhost"
play="$build/tools/vornplay/vornplay"
work=$(mktemp -d)
export VORN_ROOT="$work/root"
mkdir -p "$VORN_ROOT"
host=""
cleanup() {
  [ -n "$host" ] && kill "$host" 2>/dev/null && wait "$host" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fifo="$work/host.out"
mkfifo "$fifo"
"$host_bin" --root "$VORN_ROOT" --card Digrae >"$fifo" 2>/dev/null &
host=$!
exec 4<"$fifo"
while IFS= read -r line <&4; do [ "$line" = ready ] && break; done
ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$host/stat"; }
for stream in "8 48000" "2 192000"; do
  set -- $stream
  c0=$(cpu)
  report=$("$play" play Wave1 --tone 1000 --channels "$1" --rate "$2" --seconds "$seconds" --record "$work/back.wav")
  c1=$(cpu)
  ms=$(( (c1 - c0) * 1000 / ticks ))
  echo "$1 channels at $2 Hz, $seconds s: $report; vornhost $((ms / seconds)) ms CPU per second of audio"
done
