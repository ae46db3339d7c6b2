#!/usr/bin/env bash
# KestRemote by hand: its CPU over 30 s (from /proc) with one Kest behind a Thunderbolt bridge in
# vornhost sending its meters every 50 ms, in the Routing view and in the RTA view, with OpenGL on
# and off (the settings file's UseOpenGL and CurrentPage), after start-up settled.
# Needs a build (cmake --build build) and a display; without one it runs itself under Xvfb with a
# 60 Hz mode, as a desktop's monitor (bench/bench_display.sh).
#   bench/kestremote_bench.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-30}
. bench/bench_display.sh
bench_display "$self" "$build" "$seconds"
host_bin="$build/tools/vornhost/vornhost"
remote="$build/apps/remote/KestRemote"

. bench/bench_program.sh
bench_workdir

fifo="$work/host.out"
mkfifo "$fifo"
"$host_bin" --root "$VORN_ROOT" --card KC-TB,converter=0x31 >"$fifo" 2>/dev/null &
peer=$!
exec 4<"$fifo"
while IFS= read -r line <&4; do [ "$line" = ready ] && break; done
cat <&4 >/dev/null &

ticks=$(getconf CLK_TCK)
run() {
  local view=$1 gl=$2 name=$3
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="UseOpenGL" val="%s"/>\n  <VALUE name="CurrentPage" val="%s"/>\n</PROPERTIES>\n' \
    "$gl" "$view" >"$XDG_CONFIG_HOME/Vorn/VornKestRemote.xml"
  measure_program "$remote" 2>/dev/null
  awk -v a="$app_ticks" -v h="$peer_ticks" -v w="$app_switches" -v t="$ticks" -v s="$seconds" -v n="$name" \
    'BEGIN {printf "%-28s KestRemote %5.2f %% of a core, vornhost %5.2f %%, %d context switches a second\n", n, 100 * a / t / s, 100 * h / t / s, w / s}'
}
run 2 1 "Routing view, OpenGL"
run 2 0 "Routing view, software"
run 1 1 "RTA view, OpenGL"
run 1 0 "RTA view, software"
