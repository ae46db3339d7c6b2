#!/usr/bin/env bash
# VornMixer by hand: its idle CPU and context switches with one card over 30 s (from /proc,
# window open, polling every 16 ms): a Dezu2 (8 strips) with and without OpenGL, and a 32-output
# card (a KC-TB with a Vestra 16) in software, quiet and with a signal on every meter; and the wall
# time of SAVESTATE on the default machine (a Digrae and a Dezu2).
# Needs a build (cmake --build build) and a display; without one it runs itself under Xvfb with a
# 60 Hz mode, as a desktop's monitor (bench/bench_display.sh).
#   bench/mixer_bench.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-30}
. bench/bench_display.sh
bench_display "$self" "$build" "$seconds"
host_bin="$build/tools/vornhost/vornhost"
mixer="$build/apps/mixer/VornMixer"

. bench/bench_program.sh
bench_workdir

start_host() {
  local fifo="$work/host.out"
  rm -f "$fifo"
  mkfifo "$fifo"
  "$host_bin" --root "$VORN_ROOT" "$@" >"$fifo" 2>/dev/null &
  peer=$!
  exec 4<"$fifo"
  while IFS= read -r line <&4; do [ "$line" = ready ] && break; done
}
stop_host() {
  kill "$peer"
  wait "$peer" 2>/dev/null || true
  peer=""
  exec 4<&-
}

# SAVESTATE on the default machine: the best and the median of 7 runs.
start_host
times=()
for _ in 1 2 3 4 5 6 7; do
  t0=$(date +%s%N)
  DISPLAY= "$mixer" SAVESTATE || true
  t1=$(date +%s%N)
  times+=($(((t1 - t0) / 1000000)))
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
echo "SAVESTATE, default machine: best ${sorted[0]} ms, median ${sorted[3]} ms ($(wc -c <"$XDG_CONFIG_HOME/Vorn/VornState.xml") bytes)"
stop_host

# Idle CPU with one card: VornMixer and vornhost over the given seconds.
ticks=$(getconf CLK_TCK)
idle() {
  local card=$1 gl=$2
  start_host --card "$card"
  mkdir -p "$XDG_CONFIG_HOME/Vorn"
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="UseOpenGL" val="%s"/>\n</PROPERTIES>\n' "$gl" \
    >"$XDG_CONFIG_HOME/Vorn/VornMixer.xml"
  measure_program "$mixer"
  stop_host
  awk -v d="$app_ticks" -v h="$peer_ticks" -v w="$app_switches" -v hz="$ticks" -v s="$seconds" -v gl="$gl" -v card="$card" \
    'BEGIN { printf "idle CPU, %s, UseOpenGL=%s: VornMixer %.2f %% of a core over %d s, %.0f context switches a second (vornhost serving it: %.2f %%)\n", card, gl, 100 * d / hz / s, s, w / s, 100 * h / hz / s }'
}
idle Dezu2 1
idle Dezu2 0
idle KC-TB,converter=0x26 0
idle KC-TB,converter=0x26,signal=0 0
