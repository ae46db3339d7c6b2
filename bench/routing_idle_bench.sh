#!/usr/bin/env bash
# KestRemote by hand: its idle CPU over N seconds (from /proc) in the Routing view of one Kest
# over USB MIDI with every strip shown (phones, ADAT inputs, optical ADAT, the QSlot view with
# the upper block, Master Out; the unit streams levels every 50 ms), in software and with OpenGL.
# Needs a build (cmake --build build) and a display; without one it runs itself under Xvfb with a
# 60 Hz mode, as a desktop's monitor (bench/bench_display.sh).
#   bench/routing_idle_bench.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-30}
. bench/bench_display.sh
bench_display "$self" "$build" "$seconds"
remote="$build/apps/remote/KestRemote"
vornkest="$build/tools/vornkest/vornkest"
kestctl="$build/tools/kestctl/kestctl"

. bench/bench_program.sh
bench_workdir

"$vornkest" --usb "Kest USB" model=Kest,kestfw=7.0,module=50,flags=phones+adat+upper >/dev/null 2>&1 &
peer=$!
for _ in $(seq 100); do [ -e "$VORN_ROOT/run/midi/Kest USB.in" ] && break; sleep 0.1; done
# Optical ADAT and Master Out are settings of the unit, written before the program starts.
"$kestctl" --transports 2 write 42 8 >/dev/null
"$kestctl" --transports 2 write 551 1 >/dev/null

ticks=$(getconf CLK_TCK)
idle() {
  local gl=$1 qslot=$2 what=$3
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="UseOpenGL" val="%s"/>\n  <VALUE name="ValidConnections" val="2"/>\n  <VALUE name="CurrentPage" val="2"/>\n  <VALUE name="ShowQSlot" val="%s"/>\n</PROPERTIES>\n' \
    "$gl" "$qslot" >"$XDG_CONFIG_HOME/Vorn/VornKestRemote.xml"
  measure_program "$remote"
  awk -v d="$app_ticks" -v u="$peer_ticks" -v w="$app_switches" -v hz="$ticks" -v s="$seconds" -v gl="$gl" -v what="$what" \
    'BEGIN { printf "idle CPU, Routing view, %s, UseOpenGL=%s: KestRemote %.2f %% of a core over %d s, %d context switches a second (the simulated unit: %.2f %%)\n", what, gl, 100 * d / hz / s, s, w / s, 100 * u / hz / s }'
}
idle 0 1 "every strip shown (64)"
idle 1 1 "every strip shown (64)"
idle 0 0 "QSlot view off (32 strips)"
