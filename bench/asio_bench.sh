#!/usr/bin/env bash
# asiohost by hand: two Digrae cards (DMA engine, second layout) streamed through the ASIO device
# in real time for SECONDS (default 60), at the smallest buffer the cards take (32 samples) and at
# 256 samples, playing the counting pattern into the cards' loopback. The machine moves its
# streams every STEP microseconds (default 1000; the 32-sample halves last 667 us, so they want
# 250). Prints asiohost's report (switches, missed switches, how late the switches came against
# the steady grid of the card's clock) and vornhost's CPU per second of audio (from /proc).
#   bench/asio_bench.sh [BUILD_DIR] [SECONDS] [STEP]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-60}
step=${3:-1000}
ctl="$build/tools/vornctl/vornctl"
asio="$build/tools/asiohost/asiohost"
. bench/bench_machine.sh
start_machine "$build/tools/vornhost/vornhost" --card Digrae --card Digrae --stream-step "$step"
"$ctl" sim 0 set loopback=1
"$ctl" sim 1 set loopback=1
for buffer in 32 256; do
  c0=$(cpu)
  report=$("$asio" --pattern --buffer "$buffer" --seconds "$seconds")
  c1=$(cpu)
  ms=$(( (c1 - c0) * 1000 / ticks ))
  echo "two cards, $buffer samples at 48 kHz, step $step us, $seconds s: $report; vornhost $((ms / seconds)) ms CPU per second of audio"
done
